# The save-record wire tests compare our bytes with libtirpc's. Only the
# reference translation unit includes its headers (by full path); its
# directory is searched last so that the library's rpc/xdr.h wins.
if(TARGET test_client)
  target_link_libraries(test_client PRIVATE tirpc)
  target_compile_options(test_client PRIVATE -idirafter /usr/include/tirpc)
endif()

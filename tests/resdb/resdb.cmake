# The wire checks compare with libtirpc's encodings. Only wire_ref.cpp
# includes its headers (by full path); its directory is searched last
# (-idirafter) so that the library's own rpc/xdr.h wins everywhere else.
if(TARGET test_resdb)
  target_link_libraries(test_resdb PRIVATE tirpc)
  target_compile_options(test_resdb PRIVATE -idirafter /usr/include/tirpc)
endif()

# The XDR tests compare the wire bytes with libtirpc's. Only the translation
# units that use libtirpc include its headers (by full path). Its directory is
# searched last (-idirafter): the library's own rpc/xdr.h has the same name as
# libtirpc's and must win for every other file.
if(TARGET test_rpc)
  target_link_libraries(test_rpc PRIVATE tirpc)
  target_compile_options(test_rpc PRIVATE -idirafter /usr/include/tirpc)
endif()

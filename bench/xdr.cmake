# The XDR benchmark measures libtirpc's streams as the reference (see
# tests/rpc/xdr.cmake for why its headers are searched last).
if(TARGET bench_xdr)
  target_link_libraries(bench_xdr PRIVATE tirpc)
  target_compile_options(bench_xdr PRIVATE -idirafter /usr/include/tirpc)
endif()

# The XDR benchmark measures libtirpc's streams as the reference; its side of
# the work lives in the tests' libtirpc translation unit (the two XDRs clash
# by name), and libtirpc's headers are searched last (see tests/rpc/xdr.cmake).
if(TARGET bench_xdr)
  target_sources(bench_xdr PRIVATE ${CMAKE_SOURCE_DIR}/tests/rpc/test_xdr_tirpc_ref.cpp)
  target_include_directories(bench_xdr PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_xdr PRIVATE tirpc Threads::Threads)
  target_compile_options(bench_xdr PRIVATE -idirafter /usr/include/tirpc)
endif()

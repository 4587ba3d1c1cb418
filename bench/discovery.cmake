# The discovery benchmark runs the stand-in server and compares with
# libtirpc's connect-and-NULL round trips (a C reference of its own).
if(TARGET bench_discovery AND TARGET vdx_standin_helper)
  add_library(vdx_bench_tirpc_connect STATIC ${CMAKE_SOURCE_DIR}/bench/tirpc_connect_ref.c)
  target_include_directories(vdx_bench_tirpc_connect PRIVATE ${VDX_TIRPC_INCLUDE})
  target_link_libraries(vdx_bench_tirpc_connect PUBLIC ${VDX_TIRPC_LIB})
  target_link_libraries(bench_discovery PRIVATE vdx_standin_helper vdx_bench_tirpc_connect)
  target_compile_definitions(bench_discovery PRIVATE VDX_BENCH_STANDIN=1)
endif()

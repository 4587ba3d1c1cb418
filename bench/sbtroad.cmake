# The SBT road benchmark runs the stand-in server and compares with raw
# loopback TCP and with libtirpc's connect-and-NULL round trips (the
# discovery benchmark's C reference).
if(TARGET bench_sbtroad AND TARGET vdx_standin_helper AND TARGET vdx_bench_tirpc_connect)
  target_link_libraries(bench_sbtroad PRIVATE vdx_standin_helper vdx_bench_tirpc_connect)
  target_compile_definitions(bench_sbtroad PRIVATE VDX_BENCH_STANDIN=1)
  add_dependencies(bench_sbtroad vdx-standin)
endif()

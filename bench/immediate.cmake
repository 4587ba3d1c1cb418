# The immediate-save benchmark runs the stand-in backup server.
if(TARGET bench_immediate AND TARGET vdx_standin_helper)
  target_link_libraries(bench_immediate PRIVATE vdx_standin_helper)
  target_compile_definitions(bench_immediate PRIVATE VDX_BENCH_STANDIN=1)
endif()

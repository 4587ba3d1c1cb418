# The save benchmark runs the stand-in backup server (its helper builds it).
if(TARGET bench_save AND TARGET vdx_standin_helper)
  target_link_libraries(bench_save PRIVATE vdx_standin_helper)
  target_compile_definitions(bench_save PRIVATE VDX_BENCH_STANDIN=1)
endif()

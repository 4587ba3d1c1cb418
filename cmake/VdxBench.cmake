# Benchmarks: one program per bench/*.cpp, built with the normal build and run
# by hand (scripts/bench.sh); each prints its figures beside a reference
# measured in the same run.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB _bsrc CONFIGURE_DEPENDS bench/*.cpp)
  foreach(f IN LISTS _bsrc)
    get_filename_component(name ${f} NAME_WE)
    add_executable(bench_${name} ${f})
    target_link_libraries(bench_${name} PRIVATE vdxora_obj benchmark::benchmark)
    target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  endforeach()
  file(GLOB _frag CONFIGURE_DEPENDS bench/*.cmake)
  foreach(f IN LISTS _frag)
    include(${f})
  endforeach()
endif()

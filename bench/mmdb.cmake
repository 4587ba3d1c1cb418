# The media database benchmark measures rpcgen's decoder as the reference:
# its side is compiled against the reference library of the media database
# tests (tests/client/mmdb.cmake), which is configured before the benchmarks.
if(TARGET bench_mmdb)
  target_include_directories(bench_mmdb PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
if(TARGET bench_mmdb AND TARGET vdx_mmdb_ref)
  add_library(bench_mmdb_rpcgen STATIC ${CMAKE_SOURCE_DIR}/bench/mmdb_rpcgen.c)
  target_include_directories(bench_mmdb_rpcgen PRIVATE ${CMAKE_BINARY_DIR}/mmdb_ref
                             ${VDX_TIRPC_INCLUDE} ${CMAKE_SOURCE_DIR}/bench)
  target_compile_options(bench_mmdb_rpcgen PRIVATE -w -include
                         ${CMAKE_BINARY_DIR}/mmdb_ref/mmdb_ref_rename.h)
  add_dependencies(bench_mmdb_rpcgen vdx_mmdb_ref)
  target_link_libraries(bench_mmdb_rpcgen PUBLIC vdx_mmdb_ref Threads::Threads)
  target_link_libraries(bench_mmdb PRIVATE bench_mmdb_rpcgen)
  target_compile_definitions(bench_mmdb PRIVATE VDX_HAVE_MMDB_REF=1)
endif()

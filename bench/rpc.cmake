# The RPC benchmark calls the libtirpc test server and compares with libtirpc's client.
if(TARGET bench_rpc AND TARGET vdx_tirpc_ref AND TARGET vdx_rpc_test_server)
  target_link_libraries(bench_rpc PRIVATE vdx_tirpc_ref)
  add_dependencies(bench_rpc vdx_rpc_test_server)
  target_include_directories(bench_rpc PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(bench_rpc PRIVATE VDX_BENCH_TIRPC=1
    VDX_RPC_TEST_SERVER="$<TARGET_FILE:vdx_rpc_test_server>")
endif()

# Tests of the stand-in backup server: an rpcgen-generated client, libtirpc
# and rpcinfo against a running vdx-standin.  Independent of the library.
if(VDX_TESTS AND TARGET vdx-standin)
  file(GLOB _ssrc CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/standin/*.cpp)
  # The stand-in fixture lives in the shared test kit.
  add_executable(test_standin ${_ssrc} ${CMAKE_SOURCE_DIR}/tests/common/standin_test.cpp)
  target_link_libraries(test_standin PRIVATE vdx_standin_clnt vdx_standin_helper GTest::gtest
                        GTest::gtest_main)
  target_compile_definitions(test_standin PRIVATE VDX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             VDX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_include_directories(test_standin PRIVATE ${CMAKE_SOURCE_DIR}/tests
                             ${CMAKE_SOURCE_DIR}/tests/common)
  add_dependencies(test_standin vdx-standin)
  gtest_discover_tests(test_standin DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS standin ENVIRONMENT "VDX_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
endif()

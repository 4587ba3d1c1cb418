# The command scenario of the stand-in host, in its own process like the
# start-up scenarios.
if(VDX_TESTS)
  add_test(NAME host_command
           COMMAND ${CMAKE_SOURCE_DIR}/tests/common/in_temp_dir.sh $<TARGET_FILE:vdx-host>
                   --library $<TARGET_FILE:vdxora> --home @TEMPDIR@ command)
  set_tests_properties(host_command PROPERTIES LABELS standin
    ENVIRONMENT "VDX_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
endif()

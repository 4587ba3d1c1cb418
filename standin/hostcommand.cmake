# The command scenario of the stand-in host, in its own process like the
# start-up scenarios.
if(VDX_TESTS)
  add_test(NAME host_command
           COMMAND vdx-host --library $<TARGET_FILE:vdxora>
                   --home ${CMAKE_BINARY_DIR}/testtmp/host-command command)
  set_tests_properties(host_command PROPERTIES LABELS standin)
endif()

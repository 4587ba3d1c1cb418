add_executable(vdx-host standin/host.c)
target_include_directories(vdx-host PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vdx-host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(vdx-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)
add_dependencies(vdx-host vdxora)

# The start-up scenario in both interface versions, each in its own process.
if(VDX_TESTS)
  foreach(scen startup-2.0 startup-1.1)
    add_test(NAME host_${scen}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/common/in_temp_dir.sh $<TARGET_FILE:vdx-host>
                     --library $<TARGET_FILE:vdxora> --home @TEMPDIR@ ${scen})
    set_tests_properties(host_${scen} PROPERTIES LABELS standin
      ENVIRONMENT "VDX_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp;VDX_SERVER=no-such-host.invalid")
  endforeach()
endif()

# The road of a piece against the stand-in server, each version in its own
# process (a private network namespace when root).
if(VDX_TESTS)
  foreach(scen road-2.0 road-1.1 faults-2.0 pair-2.0)
    add_test(NAME host_${scen}
             COMMAND ${CMAKE_SOURCE_DIR}/standin/run-road.sh ${CMAKE_BINARY_DIR}
                     --size 4194304 --block 262144 ${scen})
    set_tests_properties(host_${scen} PROPERTIES LABELS standin TIMEOUT 120 RUN_SERIAL TRUE
      ENVIRONMENT "VDX_ROAD_QUIET=1")
  endforeach()
endif()
if(VDX_TESTS)
  add_test(NAME host_road-2.0-wrapped
           COMMAND ${CMAKE_SOURCE_DIR}/standin/run-road.sh ${CMAKE_BINARY_DIR}
                   --size 4194304 --block 262144 road-2.0)
  set_tests_properties(host_road-2.0-wrapped PROPERTIES LABELS standin TIMEOUT 120 RUN_SERIAL TRUE
    ENVIRONMENT "VDX_ROAD_QUIET=1;VDX_CHECKSUM=true;VDX_COMPRESSION=true;VDX_ENCRYPTION=true;VDX_ENCRYPTION_KEY=12345678")
endif()
# Pieces smaller than one mark interval: the whole save is a few batched
# chunks and the commit, with no mark between them.
if(VDX_TESTS)
  foreach(size 8192 32768 262144)
    add_test(NAME host_road-2.0-small-${size}
             COMMAND ${CMAKE_SOURCE_DIR}/standin/run-road.sh ${CMAKE_BINARY_DIR}
                     --size ${size} --block 8192 road-2.0 road-1.1)
    set_tests_properties(host_road-2.0-small-${size} PROPERTIES LABELS standin TIMEOUT 60
      RUN_SERIAL TRUE ENVIRONMENT "VDX_ROAD_QUIET=1")
  endforeach()
endif()
# The same road through the media manager's shared chunk areas, both ways.
if(VDX_TESTS)
  add_test(NAME host_road-2.0-immediate
           COMMAND ${CMAKE_SOURCE_DIR}/standin/run-road.sh ${CMAKE_BINARY_DIR}
                   --immediate Yes --irec-size 65536 --irec-count 4 --
                   --size 4194304 --block 262144 road-2.0)
  set_tests_properties(host_road-2.0-immediate PROPERTIES LABELS standin TIMEOUT 120 RUN_SERIAL TRUE
    ENVIRONMENT "VDX_ROAD_QUIET=1")
endif()

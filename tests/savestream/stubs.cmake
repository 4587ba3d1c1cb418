# Stand-ins for external module programs, next to the test programs, where
# the program search of the library finds them.
if(VDX_TESTS)
  foreach(_stub stubasm stub2asm stub3asm stub4asm)
    add_executable(${_stub} ${CMAKE_SOURCE_DIR}/tests/savestream/stub_asm.c)
    set_target_properties(${_stub} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    if(TARGET test_savestream)
      add_dependencies(test_savestream ${_stub})
    endif()
  endforeach()
endif()

add_executable(vdx-host standin/host.c)
target_link_libraries(vdx-host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(vdx-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)
add_dependencies(vdx-host vdxora)

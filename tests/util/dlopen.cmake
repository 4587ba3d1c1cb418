# A host program that dlopens the library and checks that the names it shares
# with the C library do not cross between host and library; test_util runs it
# on VDX_LIBRARY_PATH.
add_executable(dlopen_host ${CMAKE_SOURCE_DIR}/tests/util/dlopen_host.c)
target_link_libraries(dlopen_host PRIVATE ${CMAKE_DL_LIBS})
# Linked as C++: a sanitizer build of the library needs the C++ runtime parts.
set_target_properties(dlopen_host PROPERTIES LINKER_LANGUAGE CXX
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(dlopen_host vdxora)
if(TARGET test_util)
  add_dependencies(test_util dlopen_host)
  target_compile_definitions(test_util PRIVATE
    VDX_DLOPEN_HOST="$<TARGET_FILE:dlopen_host>")
endif()

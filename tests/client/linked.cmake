# A program linked against libvdxora.so rather than dlopening it. It is built
# without position independence so that its references to the library's
# variables become copy relocations with every compiler: the library must then
# use the program's copies.
add_executable(linked_data ${CMAKE_SOURCE_DIR}/tests/client/linked_data.c)
target_include_directories(linked_data PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(linked_data PRIVATE vdxora)
# Linked as C++: the library's sanitizer checks need the C++ runtime parts.
set_target_properties(linked_data PROPERTIES POSITION_INDEPENDENT_CODE OFF LINKER_LANGUAGE CXX
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_options(linked_data PRIVATE -no-pie)
target_compile_options(linked_data PRIVATE -fno-pie)
add_test(NAME linked_data COMMAND linked_data)
set_tests_properties(linked_data PROPERTIES LABELS client SKIP_RETURN_CODE 77)

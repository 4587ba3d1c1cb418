# The include graph of the shipped sources follows the layer order.
add_executable(check_tree ${CMAKE_SOURCE_DIR}/tests/check_tree.cpp)
set_target_properties(check_tree PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME include_order COMMAND check_tree ${CMAKE_SOURCE_DIR})
set_tests_properties(include_order PROPERTIES LABELS tree)

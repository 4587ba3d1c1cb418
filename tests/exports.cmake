add_test(NAME exported_names
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check_exports.sh $<TARGET_FILE:vdxora> ${CMAKE_SOURCE_DIR})
set_tests_properties(exported_names PROPERTIES LABELS tree)

# A host program that dlopens the library and checks that the names it shares
# with the C library do not cross between host and library.
add_executable(dlopen_host ${CMAKE_SOURCE_DIR}/tests/util/dlopen_host.c)
target_link_libraries(dlopen_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(dlopen_host vdxora)
add_test(NAME dlopen_host
         COMMAND dlopen_host $<TARGET_FILE:vdxora> ${CMAKE_BINARY_DIR}/testtmp)
set_tests_properties(dlopen_host PROPERTIES LABELS util)

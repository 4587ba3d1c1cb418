# Installs the build into a temporary prefix and builds a program against it
# through pkg-config, as a packager or a host's developer would.
find_program(VDX_PKG_CONFIG pkg-config)
if(VDX_PKG_CONFIG)
  # A sanitized library needs its runtime in the program too.
  set(_san "")
  if(VDX_SANITIZE)
    set(_san -fsanitize=address,undefined)
  endif()
  add_test(NAME install_pkgconfig
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_SOURCE_DIR}/tests/install/use_vdxora.c ${CMAKE_C_COMPILER} ${_san})
  set_tests_properties(install_pkgconfig PROPERTIES LABELS tree
    ENVIRONMENT "VDX_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
elseif(VDX_REQUIRE_PEERS)
  message(FATAL_ERROR "pkg-config is missing: the install test cannot run")
endif()

# One GoogleTest program per subsystem folder under tests/. Every test case
# is its own CTest test and so runs in a fresh process: the library keeps
# process-wide state by design.
find_package(GTest REQUIRED)
include(GoogleTest)

foreach(sub IN LISTS VDX_SUBSYSTEMS)
  file(GLOB _tsrc CONFIGURE_DEPENDS tests/${sub}/*.cpp)
  # fuzz_*.cpp are libFuzzer entry points, built separately below.
  list(FILTER _tsrc EXCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
  if(_tsrc)
    add_executable(test_${sub} ${_tsrc})
    target_link_libraries(test_${sub} PRIVATE vdxora_obj GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(test_${sub} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${sub} PRIVATE
      VDX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VDX_BINARY_DIR="${CMAKE_BINARY_DIR}"
      VDX_LIBRARY_PATH="$<TARGET_FILE:vdxora>")
    add_dependencies(test_${sub} vdxora)
    gtest_discover_tests(test_${sub} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${sub} ENVIRONMENT "VDX_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  endif()
endforeach()

# Fuzz targets: with VDX_FUZZ (clang) they are libFuzzer programs given a short
# bounded run each; otherwise they are not built.
if(VDX_FUZZ)
  foreach(sub IN LISTS VDX_SUBSYSTEMS)
    file(GLOB _fsrc CONFIGURE_DEPENDS tests/${sub}/fuzz_*.cpp)
    foreach(f IN LISTS _fsrc)
      get_filename_component(name ${f} NAME_WE)
      add_executable(${name} ${f})
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${name} PRIVATE vdxora_obj)
      target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      # New inputs go to the build's corpus; the tree's seeds are read only.
      # Wire decoders get the dictionary of the wire's magic numbers.
      set(_corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
      file(MAKE_DIRECTORY ${_corpus})
      set(_extra "")
      if(sub STREQUAL rpc OR sub STREQUAL resdb OR sub STREQUAL client)
        list(APPEND _extra -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/wire.dict)
      endif()
      list(APPEND _extra ${_corpus})
      foreach(_seeds tests/${sub}/seeds/${name} tests/fuzz/seeds/${name})
        if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${_seeds})
          list(APPEND _extra ${CMAKE_SOURCE_DIR}/${_seeds})
        endif()
      endforeach()
      add_test(NAME ${name} COMMAND ${name} -max_total_time=${VDX_FUZZ_SECONDS} -timeout=10
               -rss_limit_mb=2048 ${_extra})
      set_tests_properties(${name} PROPERTIES LABELS fuzz)
    endforeach()
  endforeach()
endif()

# Checks over the whole tree (format, exported names, ...).
file(GLOB _frag CONFIGURE_DEPENDS tests/*.cmake tests/*/*.cmake)
foreach(f IN LISTS _frag)
  include(${f})
endforeach()

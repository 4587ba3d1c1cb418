# The media database client's fuzz target answers its calls with a fake
# client shared with the tests.
if(TARGET fuzz_mmdb_client)
  target_include_directories(fuzz_mmdb_client PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

# In the fuzz build the resource layer's own sources carry coverage
# instrumentation, so that its fuzz targets are guided through them.
if(VDX_FUZZ)
  file(GLOB _resdb_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resdb/*.cpp)
  set_property(SOURCE ${_resdb_src} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
endif()

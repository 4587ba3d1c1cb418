# The resource-access and authentication clients run against the stand-in
# backup server (started per test by its helper, which builds the server).
if(TARGET test_resdb AND TARGET vdx_standin_helper)
  target_link_libraries(test_resdb PRIVATE vdx_standin_helper)
  target_compile_definitions(test_resdb PRIVATE VDX_HAVE_STANDIN=1)
endif()

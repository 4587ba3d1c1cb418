# The file-system saves into the stand-in server's media manager.
if(TARGET test_savestream AND TARGET vdx_standin_helper)
  target_link_libraries(test_savestream PRIVATE vdx_standin_helper)
  target_compile_definitions(test_savestream PRIVATE VDX_HAVE_STANDIN=1)
endif()

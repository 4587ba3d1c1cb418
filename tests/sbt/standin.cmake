# The look-ups against the stand-in server.
if(TARGET test_sbt AND TARGET vdx_standin_helper)
  target_link_libraries(test_sbt PRIVATE vdx_standin_helper)
  target_compile_definitions(test_sbt PRIVATE VDX_HAVE_STANDIN=1)
endif()

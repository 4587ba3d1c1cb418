# The media manager wire tests compare our encodings with those of rpcgen's
# routines generated from the stand-in's protocol definitions, renamed the
# same way as for the server-daemon tests (their names are the library's).
if(TARGET test_client AND TARGET vdx_standin_xdr)
  set(_g ${CMAKE_BINARY_DIR}/standin/server/gen)
  set(_r ${CMAKE_BINARY_DIR}/mm_ref)
  file(MAKE_DIRECTORY ${_r})
  add_custom_command(
    OUTPUT ${_r}/mm_ref_rename.h
    COMMAND sh -c "nm -g --defined-only \"$1\" | awk 'NF==3 && $2==\"T\" {print \"#define \" $3 \" mmref_\" $3}' | sort -u > \"$2\""
            sh $<TARGET_FILE:vdx_standin_xdr> ${_r}/mm_ref_rename.h
    DEPENDS vdx_standin_xdr
    COMMENT "renaming rpcgen's routines for the media manager wire tests"
    VERBATIM)
  add_custom_target(mm_ref_rename DEPENDS ${_r}/mm_ref_rename.h)
  set(_src ${_g}/vdxtypes_xdr.c ${_g}/mm_xdr.c ${CMAKE_SOURCE_DIR}/tests/client/test_mm_rpcgen.c
      ${CMAKE_SOURCE_DIR}/tests/client/test_mm_clone_rpcgen.c)
  add_library(mm_rpcgen_ref STATIC ${_src})
  add_dependencies(mm_rpcgen_ref mm_ref_rename vdx_standin_xdr)
  target_include_directories(mm_rpcgen_ref PRIVATE ${_g} ${VDX_TIRPC_INCLUDE})
  target_compile_options(mm_rpcgen_ref PRIVATE -w -include ${_r}/mm_ref_rename.h)
  target_link_libraries(mm_rpcgen_ref PUBLIC ${VDX_TIRPC_LIB})
  target_link_libraries(test_client PRIVATE mm_rpcgen_ref)
  target_compile_definitions(test_client PRIVATE VDX_HAVE_MM_REF=1)
endif()

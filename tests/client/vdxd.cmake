# The server-daemon wire tests compare our encodings with those of rpcgen's
# routines generated from the stand-in's own protocol definitions. Those
# routines carry the same names as the library's, so every global name they
# define is renamed (a generated header of #defines, forced into each of
# their sources and into the reference's), and only the reference C file sees
# their headers and libtirpc's. The stand-in itself answers the stub tests.
if(TARGET test_client AND TARGET vdx_standin_xdr)
  set(_g ${CMAKE_BINARY_DIR}/standin/server/gen)
  set(_r ${CMAKE_BINARY_DIR}/vdxd_ref)
  file(MAKE_DIRECTORY ${_r})
  add_custom_command(
    OUTPUT ${_r}/vdxd_ref_rename.h
    COMMAND sh -c "nm -g --defined-only \"$1\" | awk 'NF==3 && $2==\"T\" {print \"#define \" $3 \" vdxref_\" $3}' | sort -u > \"$2\""
            sh $<TARGET_FILE:vdx_standin_xdr> ${_r}/vdxd_ref_rename.h
    DEPENDS vdx_standin_xdr
    COMMENT "renaming rpcgen's routines for the server-daemon wire tests"
    VERBATIM)
  add_custom_target(vdxd_ref_rename DEPENDS ${_r}/vdxd_ref_rename.h)
  set(_src ${_g}/vdxtypes_xdr.c ${_g}/vdxd_xdr.c ${_g}/vdxfx_xdr.c
      ${CMAKE_SOURCE_DIR}/tests/client/test_vdxd_rpcgen.c)
  add_library(vdxd_rpcgen_ref STATIC ${_src})
  add_dependencies(vdxd_rpcgen_ref vdxd_ref_rename vdx_standin_xdr)
  target_include_directories(vdxd_rpcgen_ref PRIVATE ${_g} ${VDX_TIRPC_INCLUDE})
  target_compile_options(vdxd_rpcgen_ref PRIVATE -w -include ${_r}/vdxd_ref_rename.h)
  target_link_libraries(vdxd_rpcgen_ref PUBLIC ${VDX_TIRPC_LIB})
  target_link_libraries(test_client PRIVATE vdxd_rpcgen_ref)
  target_compile_definitions(test_client PRIVATE VDX_HAVE_VDXD_REF=1)
endif()
if(TARGET test_client AND TARGET vdx_standin_helper)
  target_link_libraries(test_client PRIVATE vdx_standin_helper)
  target_compile_definitions(test_client PRIVATE VDX_HAVE_STANDIN=1)
endif()

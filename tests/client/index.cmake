# The client file index wire tests compare our encodings with rpcgen's
# routines generated from the stand-in's definition of program 390105 (the
# renamed archive built for the server-daemon tests); only the reference C
# file sees rpcgen's and libtirpc's headers.
if(TARGET test_client AND TARGET vdx_standin_xdr)
  set(_ig ${CMAKE_BINARY_DIR}/standin/server/gen)
  set(_ir ${CMAKE_BINARY_DIR}/vdxd_ref)
  add_library(index_rpcgen_ref STATIC ${CMAKE_SOURCE_DIR}/tests/client/test_index_rpcgen.c)
  add_dependencies(index_rpcgen_ref vdxd_ref_rename vdx_standin_xdr)
  target_include_directories(index_rpcgen_ref PRIVATE ${_ig} ${VDX_TIRPC_INCLUDE})
  target_compile_options(index_rpcgen_ref PRIVATE -w -include ${_ir}/vdxd_ref_rename.h)
  target_link_libraries(index_rpcgen_ref PUBLIC vdxd_rpcgen_ref ${VDX_TIRPC_LIB})
  target_link_libraries(test_client PRIVATE index_rpcgen_ref)
  target_compile_definitions(test_client PRIVATE VDX_HAVE_INDEX_REF=1)
endif()

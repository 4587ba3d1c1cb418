# The media database records against rpcgen: the stand-in server's protocol
# definitions compiled with rpcgen into a reference library of test_client.
# Only test_mmdb_ref.c sees libtirpc's headers, and the generated routines
# are renamed (mmdbref_xdr_*) so that they do not meet the library's.
find_program(VDX_RPCGEN rpcgen)
find_path(VDX_TIRPC_INCLUDE rpc/rpc.h PATHS /usr/include/tirpc NO_DEFAULT_PATH)
find_library(VDX_TIRPC_LIB tirpc)
if(TARGET test_client AND VDX_RPCGEN AND VDX_TIRPC_INCLUDE AND VDX_TIRPC_LIB)
  set(_sd ${CMAKE_SOURCE_DIR}/standin/server)
  set(_g ${CMAKE_BINARY_DIR}/mmdb_ref)
  file(MAKE_DIRECTORY ${_g})
  add_custom_command(
    OUTPUT ${_g}/vdxtypes.h ${_g}/vdxtypes_xdr.c ${_g}/mmdb.h ${_g}/mmdb_xdr.c
           ${_g}/mmdb_ref_rename.h
    COMMAND ${CMAKE_COMMAND} -E copy ${_sd}/vdxtypes.x ${_sd}/mmdb.x .
    COMMAND ${CMAKE_COMMAND} -E remove -f vdxtypes.h vdxtypes_xdr.c mmdb.h mmdb_xdr.c
    COMMAND ${VDX_RPCGEN} -M -h -o vdxtypes.h vdxtypes.x
    COMMAND ${VDX_RPCGEN} -M -c -o vdxtypes_xdr.c vdxtypes.x
    COMMAND ${VDX_RPCGEN} -M -h -o mmdb.h mmdb.x
    COMMAND ${VDX_RPCGEN} -M -c -o mmdb_xdr.c mmdb.x
    COMMAND sh -c "grep -ho 'xdr_[A-Za-z0-9_]*' vdxtypes.h mmdb.h | sort -u | sed 's/.*/#define & mmdbref_&/' > mmdb_ref_rename.h"
    WORKING_DIRECTORY ${_g}
    DEPENDS ${_sd}/vdxtypes.x ${_sd}/mmdb.x
    COMMENT "rpcgen mmdb.x (reference)"
    VERBATIM)
  add_library(vdx_mmdb_ref STATIC ${CMAKE_SOURCE_DIR}/tests/client/test_mmdb_ref.c
              ${_g}/vdxtypes_xdr.c ${_g}/mmdb_xdr.c ${_g}/mmdb_ref_rename.h)
  target_include_directories(vdx_mmdb_ref PRIVATE ${_g} ${VDX_TIRPC_INCLUDE})
  target_compile_options(vdx_mmdb_ref PRIVATE -w -include ${_g}/mmdb_ref_rename.h)
  target_link_libraries(vdx_mmdb_ref PUBLIC ${VDX_TIRPC_LIB})
  target_link_libraries(test_client PRIVATE vdx_mmdb_ref)
  target_compile_definitions(test_client PRIVATE VDX_HAVE_MMDB_REF=1)
  if(TARGET vdx_standin_helper)
    target_link_libraries(test_client PRIVATE vdx_standin_helper)
    target_compile_definitions(test_client PRIVATE VDX_HAVE_STANDIN=1)
  endif()
else()
  message(STATUS "rpcgen or libtirpc missing: the media database comparison reports SKIPPED")
endif()

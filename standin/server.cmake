# The stand-in backup server (standin/server/): its wire code is generated
# with rpcgen from its own protocol definitions at build time, so that it
# checks the library's XDR instead of sharing it.
find_program(VDX_RPCGEN rpcgen)
find_path(VDX_TIRPC_INCLUDE rpc/rpc.h PATHS /usr/include/tirpc NO_DEFAULT_PATH)
find_library(VDX_TIRPC_LIB tirpc)

if(NOT VDX_RPCGEN OR NOT VDX_TIRPC_INCLUDE OR NOT VDX_TIRPC_LIB)
  message(STATUS "vdx-standin not built: rpcgen or libtirpc missing")
else()
  set(_sdir ${CMAKE_SOURCE_DIR}/standin/server)
  set(_gdir ${CMAKE_BINARY_DIR}/standin/server/gen)
  file(MAKE_DIRECTORY ${_gdir})
  set(_xdr_src "")
  set(_clnt_src "")
  set(_gen_hdr "")
  foreach(x vdxtypes rap vdxexec rdb vdxd mm mmdb vdxfx)
    add_custom_command(
      OUTPUT ${_gdir}/${x}.h ${_gdir}/${x}_xdr.c ${_gdir}/${x}_clnt.c
      COMMAND ${CMAKE_COMMAND} -E copy ${_sdir}/${x}.x ${x}.x
      COMMAND ${CMAKE_COMMAND} -E remove -f ${x}.h ${x}_xdr.c ${x}_clnt.c
      COMMAND ${VDX_RPCGEN} -M -h -o ${x}.h ${x}.x
      COMMAND ${VDX_RPCGEN} -M -c -o ${x}_xdr.c ${x}.x
      COMMAND ${VDX_RPCGEN} -M -l -o ${x}_clnt.c ${x}.x
      WORKING_DIRECTORY ${_gdir}
      DEPENDS ${_sdir}/${x}.x
      COMMENT "rpcgen ${x}.x"
      VERBATIM)
    list(APPEND _xdr_src ${_gdir}/${x}_xdr.c)
    list(APPEND _gen_hdr ${_gdir}/${x}.h)
    if(NOT x STREQUAL "vdxtypes")
      list(APPEND _clnt_src ${_gdir}/${x}_clnt.c)
    endif()
  endforeach()

  # Generated code is rpcgen's, not ours: compile it without warnings.
  add_library(vdx_standin_xdr STATIC ${_xdr_src} ${_gen_hdr})
  target_include_directories(vdx_standin_xdr PUBLIC ${_gdir} ${VDX_TIRPC_INCLUDE})
  target_compile_options(vdx_standin_xdr PRIVATE -w)
  target_link_libraries(vdx_standin_xdr PUBLIC ${VDX_TIRPC_LIB})

  # Client stubs, for tests that talk to the stand-in independently of the
  # library.  They define names the library defines too: never link them
  # into a program together with the library's objects.
  add_library(vdx_standin_clnt STATIC ${_clnt_src})
  target_compile_options(vdx_standin_clnt PRIVATE -w)
  target_link_libraries(vdx_standin_clnt PUBLIC vdx_standin_xdr)

  add_executable(vdx-standin
    ${_sdir}/main.cpp ${_sdir}/faults.cpp ${_sdir}/state.cpp ${_sdir}/vdxd.cpp
    ${_sdir}/mm.cpp ${_sdir}/mmdb.cpp ${_sdir}/vdxfx.cpp ${_sdir}/rap.cpp
    ${_sdir}/relay.cpp)
  target_link_libraries(vdx-standin PRIVATE vdx_standin_xdr Threads::Threads)
  set_target_properties(vdx-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)

  # Start/stop helper for tests: free of generated code and of the library,
  # so any test program may link it.
  add_library(vdx_standin_helper STATIC ${_sdir}/helper/standin_proc.cpp)
  # Only its own folder is public: a program that also sees the library's
  # rpc/ headers must not get libtirpc's in its include path.
  target_include_directories(vdx_standin_helper PUBLIC ${_sdir}/helper PRIVATE ${VDX_TIRPC_INCLUDE})
  target_link_libraries(vdx_standin_helper PUBLIC ${VDX_TIRPC_LIB})
  target_compile_definitions(vdx_standin_helper PUBLIC
    VDX_STANDIN_PATH="$<TARGET_FILE:vdx-standin>")
  add_dependencies(vdx_standin_helper vdx-standin)
endif()

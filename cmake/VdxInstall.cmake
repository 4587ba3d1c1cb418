# What `cmake --install` puts in place: the library under its versioned
# SONAME (the unversioned name a recovery manager is pointed at stays a link
# to it), the public SBT header with the one it includes, and vdxora.pc.
include(GNUInstallDirs)
set_target_properties(vdxora PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS vdxora LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES sbt/sbt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vdxora/sbt)
install(FILES util/vdx_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vdxora/util)
# The prefix is found from where vdxora.pc lies, so the installed tree may
# be moved (or installed with --prefix) without editing it.
file(RELATIVE_PATH VDX_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(cmake/vdxora.pc.in ${CMAKE_BINARY_DIR}/vdxora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vdxora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

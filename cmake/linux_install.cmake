# Where a Linux desktop expects the client (`cmake --install`, and the Debian
# package below): the program in bin/, its asset bundle in
# share/varnok_desk/assets and the overlay agent in libexec/varnok_desk, both
# found from the program's own folder; the desktop entry, the icon theme's
# icons and the AppStream data. Tests, benchmarks and the devstack stay out.
include(GNUInstallDirs)

install(TARGETS varnok_desk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS varnok-net RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/varnok_desk)
# The Windows icon is for the Windows build only.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/varnok_desk/assets
  PATTERN "*.ico" EXCLUDE)

install(DIRECTORY ${CMAKE_BINARY_DIR}/share/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/assets/app/app_icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME varnok_desk.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/varnok_desk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(VARNOK_METAINFO ${CMAKE_BINARY_DIR}/packaging/test.varnok.varnok_desk.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/varnok_desk.metainfo.xml.in ${VARNOK_METAINFO} @ONLY)
install(FILES ${VARNOK_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop entry and the AppStream data as the desktop's tools read them (when installed).
find_program(VARNOK_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(VARNOK_APPSTREAMCLI appstreamcli)
if(VARNOK_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_valid COMMAND ${VARNOK_DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/packaging/linux/varnok_desk.desktop)
  set_tests_properties(desktop_entry_valid PROPERTIES LABELS unit FAIL_REGULAR_EXPRESSION "error|warning")
endif()
if(VARNOK_APPSTREAMCLI)
  add_test(NAME appstream_metainfo_valid COMMAND ${VARNOK_APPSTREAMCLI} validate --no-net ${VARNOK_METAINFO})
  set_tests_properties(appstream_metainfo_valid PROPERTIES LABELS unit)
endif()

# The Debian package (scripts/package-deb.sh): varnok-desk_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnok-desk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR varnok)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for your home servers")
set(CPACK_PACKAGE_DESCRIPTION "Sign in with a cloud account; the client reaches your home servers on the LAN or
through a private overlay network and shows a live dashboard, maps their folders
as drives through SSHFS, opens an SSH terminal and manages download tasks.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "varnok developers <dev@varnok.test>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps reads the linked libraries only. libssh, libvterm and libmpv
# are opened on first use (utilities/library_loader.h, MpvLibrary), so their
# packages are named here; the rest is computed and added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssh-4, libvterm0, libmpv2")
# The drive mapping runs sshfs; text beyond the bundled font's cut falls back to Noto CJK.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sshfs, fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)

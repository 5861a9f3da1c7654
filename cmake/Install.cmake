# Where an installed Ruvello puts its files (XDG layout under the prefix), and the Debian package.

set(RV_APP_ID app.ruvello.Ruvello)
set(RV_DIST_DIR ${PROJECT_SOURCE_DIR}/dist/linux)

# The application bundle's resources, found by kit::Bundle at <prefix>/share/ruvello.
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ruvello)

# The desktop's launcher entry, the application's icon and its AppStream description.
install(FILES ${RV_DIST_DIR}/${RV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/${RV_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${RV_DIST_DIR}/icons/${RV_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${RV_APP_ID}.png)
endforeach()
configure_file(${RV_DIST_DIR}/${RV_APP_ID}.metainfo.xml ${PROJECT_BINARY_DIR}/${RV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${RV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# cpack -G DEB: the package "ruvello", its library dependencies found by dpkg-shlibdeps; the Qt
# plug-ins the program loads at run time (the X11 platform, SVG icons) are named by hand, since
# no library links them.
set(CPACK_PACKAGE_NAME ruvello)
set(CPACK_PACKAGE_VENDOR "The Ruvello developers")
set(CPACK_PACKAGE_CONTACT "The Ruvello developers <developers@ruvello.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keep your investment portfolios and watch lists")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ruvello keeps investment portfolios and watch lists: transactions by hand or imported from\n"
    "CSV and OFX statements, lots, positions, cost basis, realized and unrealized gains, income,\n"
    "cash, performance charts, HTML reports, quotes, exchange rates and news.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ruvello)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-dejavu-core")
include(CPack)

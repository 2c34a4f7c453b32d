# Installation and the Debian package. Included last from the top-level
# CMakeLists.txt, so the program's target (built in src/app or src/ui) is
# known here when it exists.
#
#   cmake --install build/<dir> --prefix /usr   installs into a prefix;
#   (cd build/<dir> && cpack -G DEB)            makes vyrasource_<version>_<arch>.deb.
include(GNUInstallDirs)

if(TARGET vyrasource)
  install(TARGETS vyrasource RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/vyrasource.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# scripts/make-app-images draws the icon at each size the icon theme names.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/vyrasource-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME vyrasource.png)
endforeach()

set(VYRA_PACKAGE_MAINTAINER "VyraSource developers <packages@vyrasource.net>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyrasource)
set(CPACK_PACKAGE_VENDOR VyraSource)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live video sources from this computer's cameras")
set(CPACK_PACKAGE_DESCRIPTION
  "VyraSource turns the computer, its cameras and network cameras into live video\n"
  "sources for remote viewer apps, with motion and sound events recorded on disk\n"
  "and optionally uploaded.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VYRA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VYRA_WEB_HOST}/")
# The libraries the program links (FFmpeg, Qt, libcurl, ...) become the
# package's dependencies through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

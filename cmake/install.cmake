# Desktop integration and the Debian package. The programs install themselves
# from their own folders; this adds the menu entry, icons and metadata.
include(GNUInstallDirs)

if(BUILD_APP)
  set(tavirel_app_id org.example.tavirel)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${tavirel_app_id}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${tavirel_app_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/tavirel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tavirel.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/tavirel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME tavirel)
set(CPACK_PACKAGE_VENDOR Tavirel)
set(CPACK_PACKAGE_CONTACT "Tavirel <tavirel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fade the edges of a picture towards a chosen colour")
# Debian wants the long description in lines of at most 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tavirel opens a BMP, GIF, ICO, JPEG or PNG picture or a Windows metafile"
  "(WMF, EMF), or pastes one from the clipboard, and blends a band of 1 to 100"
  "pixels along its four edges towards a chosen colour. The result is saved as"
  "BMP or copied to the clipboard."
  "The package also holds tavirel-fade, which applies the same fade to many"
  "files from the shell.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tavirel.example.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavirel <tavirel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Metafile text is drawn with these families in place of the faces it names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-urw-base35, fonts-dejavu-core")
include(CPack)

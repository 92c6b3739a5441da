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

# Manual pages and the changelog go in gzipped, as Debian keeps them: -9 for
# the smallest file, -n so that the bytes do not depend on the build time.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(tavirel_gzipped)
function(tavirel_gzip source output)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP_PROGRAM} -9nf ${plain}
    DEPENDS ${source} VERBATIM)
  set(tavirel_gzipped ${tavirel_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(tavirel_man_pages)
if(BUILD_APP)
  list(APPEND tavirel_man_pages tavirel)
endif()
if(BUILD_CLI)
  list(APPEND tavirel_man_pages tavirel-fade)
endif()
foreach(page ${tavirel_man_pages})
  tavirel_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's own name, not the project's (CMAKE_INSTALL_DOCDIR would be Tavirel).
set(tavirel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tavirel)
tavirel_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${tavirel_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavirel)
add_custom_target(tavirel_gzipped_docs ALL DEPENDS ${tavirel_gzipped})

# A stripped install (cpack, cmake --install --strip) also drops the sections
# that only name the compiler, as Debian's own packaging tools do.
foreach(program tavirel tavirel-fade)
  if(TARGET ${program} AND CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
endforeach()

# The package's version is the project's; the AppStream release and the
# changelog's top entry must say the same.
file(READ ${PROJECT_SOURCE_DIR}/data/org.example.tavirel.metainfo.xml tavirel_metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\"" _ "${tavirel_metainfo}")
set(tavirel_metainfo_version "${CMAKE_MATCH_1}")
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog tavirel_changelog_top LIMIT_COUNT 1)
string(REGEX MATCH "^tavirel \\(([^)]+)\\)" _ "${tavirel_changelog_top}")
set(tavirel_changelog_version "${CMAKE_MATCH_1}")
if(NOT tavirel_metainfo_version STREQUAL PROJECT_VERSION OR NOT tavirel_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: the metainfo's latest release says "
    "'${tavirel_metainfo_version}' and packaging/changelog's top entry '${tavirel_changelog_version}'")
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
# Metafile text is drawn with these families in place of the faces it names;
# the window's Qt dialogs speak Hungarian through Qt's translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-liberation, fonts-urw-base35, fonts-dejavu-core, qt6-translations-l10n")
include(CPack)

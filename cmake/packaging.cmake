# What `cmake --install` puts where, and the Debian package made of it (`cpack -G DEB`, see
# scripts/package.sh). The application id names the desktop entry, the AppStream file and the icons.
include(GNUInstallDirs)
set(DUPEWISE_APP_ID "com.corvane.dupewise")
set(dupewise_packaging "${PROJECT_SOURCE_DIR}/packaging")
# Where the product's web site publishes the screenshots the package also ships.
set(DUPEWISE_SCREENSHOT_URL "https://dupewise.example.com/screenshots" CACHE STRING "Address of the AppStream screenshots")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

install(TARGETS dupewise-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages, gzipped without a time stamp (reproducible, as Debian asks).
foreach(page dupewise dupewise-cli)
  configure_file(${dupewise_packaging}/${page}.1 ${CMAKE_BINARY_DIR}/packaging/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${page}.1
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND dupewise_man_pages ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${dupewise_packaging}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${dupewise_packaging}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(dupewise_docs ALL DEPENDS ${dupewise_man_pages} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/dupewise-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dupewise_packaging}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(DUPEWISE_DESKTOP)
  install(TARGETS dupewise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/dupewise.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${dupewise_packaging}/${DUPEWISE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # AppStream: one <screenshot> per picture in packaging/screenshots (named NN-caption-words.png),
  # shipped under share/dupewise/screenshots.
  file(GLOB dupewise_screenshots CONFIGURE_DEPENDS ${dupewise_packaging}/screenshots/*.png)
  list(SORT dupewise_screenshots)
  set(SCREENSHOTS "")
  set(dupewise_first_screenshot " type=\"default\"")
  foreach(shot IN LISTS dupewise_screenshots)
    get_filename_component(name ${shot} NAME)
    get_filename_component(stem ${shot} NAME_WE)
    string(REGEX REPLACE "^[0-9]+-" "" caption "${stem}")
    string(REPLACE "-" " " caption "${caption}")
    string(SUBSTRING "${caption}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${caption}" 1 -1 tail)
    string(APPEND SCREENSHOTS
           "    <screenshot${dupewise_first_screenshot}>\n"
           "      <caption>${first}${tail}</caption>\n"
           "      <image type=\"source\">${DUPEWISE_SCREENSHOT_URL}/${name}</image>\n"
           "    </screenshot>\n")
    set(dupewise_first_screenshot "")
  endforeach()
  string(REGEX REPLACE "\n$" "" SCREENSHOTS "${SCREENSHOTS}")
  configure_file(${dupewise_packaging}/${DUPEWISE_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${DUPEWISE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${DUPEWISE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${dupewise_screenshots} DESTINATION ${CMAKE_INSTALL_DATADIR}/dupewise/screenshots)
  install(FILES ${dupewise_packaging}/${DUPEWISE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${dupewise_packaging}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${DUPEWISE_APP_ID}.png)
  endforeach()
  # The demo: the fake services and the sample drive, run with the system's python3.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/fake_services.py ${PROJECT_SOURCE_DIR}/tools/fake_drive.py
                ${PROJECT_SOURCE_DIR}/tools/fake_content.py
                ${PROJECT_SOURCE_DIR}/tools/sample_drive.py
          DESTINATION ${CMAKE_INSTALL_DATADIR}/dupewise/demo)
endif()

# ---- The Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dupewise)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane <support@corvane.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and remove duplicate files in a OneDrive")
# The first line of the control file's Description is the summary; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Dupewise signs in to a Microsoft account in the system browser, reads the
drive through Microsoft Graph, scans the folders you pick for duplicate files
(by name and size, or by size and the content hash OneDrive reports, without
downloading anything), moves the copies you select to the drive's recycle bin
and saves a CSV report on the desktop.
.
The package holds the desktop application, dupewise-cli (the same commands
without a window, for scripts) and a demo with a sample drive that runs on the
local machine alone (dupewise --demo).")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://dupewise.example.com/")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the demo runs python3; the credential store needs a Secret
# Service (gnome-keyring or another).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# Installation (GNU layout) and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cpack -G DEB --config build/CPackConfig.cmake
#
# Desktop files carry reverse-DNS names; the icon theme gets the SVG and
# bitmaps drawn from it at build time.

include(GNUInstallDirs)
# The package's name, whatever the project is called (GNUInstallDirs' own
# DOCDIR may already be cached by a package found earlier).
set(QUORBEL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quorbel)

set(QUORBEL_APP_IDS org.example.quorbel org.example.quorbel.tagview)
set(QUORBEL_ICON_SIZES 16 24 32 48 64 128 256)
set(desktop ${PROJECT_SOURCE_DIR}/desktop)

install(TARGETS quorbel tagview quorbel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Bitmap icons. The renderer is a build tool only.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
add_executable(quorbel_render_icon ${desktop}/render_icon.cpp)
target_link_libraries(quorbel_render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(icon_pngs)
foreach(id IN LISTS QUORBEL_APP_IDS)
  install(FILES ${desktop}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${desktop}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${desktop}/icons/${id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS QUORBEL_ICON_SIZES)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${id}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND quorbel_render_icon ${desktop}/icons/${id}.svg ${size} ${png}
      DEPENDS quorbel_render_icon ${desktop}/icons/${id}.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endforeach()
add_custom_target(quorbel_icons ALL DEPENDS ${icon_pngs})

# Opening a definition file from a file manager starts the console with it.
install(FILES ${desktop}/org.example.quorbel.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME org.example.quorbel.xml)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quorbel.1 ${PROJECT_SOURCE_DIR}/docs/man/tagview.1
              ${PROJECT_SOURCE_DIR}/docs/man/quorbel-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${QUORBEL_DOCDIR})
file(GLOB screenshot_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
install(FILES ${screenshot_files} DESTINATION ${QUORBEL_DOCDIR}/screenshots)
file(GLOB example_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.frm)
install(FILES ${example_files} DESTINATION ${QUORBEL_DOCDIR}/examples)

# The package: its dependencies come from the libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorbel")
set(CPACK_PACKAGE_CONTACT "Quorbel developers <quorbel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line frame console and RFID tag display")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorbel loads a command definition file, composes command frames sealed with a CRC-16, sends them once or on a repeat clock and shows every answer as a checked table row. The package also holds tagview, a display for an RFID tag reader, and quorbel-sim, a simulated device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorbel.example.org")
# The banner's lettering.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)

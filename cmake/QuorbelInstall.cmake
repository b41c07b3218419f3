# Installation (GNU layout) and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cpack -G DEB --config build/CPackConfig.cmake   # the .deb lands in build/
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

set(QUORBEL_PROGRAMS quorbel tagview quorbel-sim)
install(TARGETS ${QUORBEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' notes in
# .comment, which the start files and static libraries bring whatever the
# flags; nothing reads them at run time.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${QUORBEL_PROGRAMS})
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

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

# Manual pages and the changelog go compressed, without a name or
# time stamp in the gzip header so that every build gives the same bytes.
find_program(QUORBEL_GZIP gzip REQUIRED)
# quorbel_gzip(SOURCE OUTPUT): OUTPUT (in the build tree) is SOURCE, gzip -9n.
function(quorbel_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${QUORBEL_GZIP} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(compressed)
foreach(page IN LISTS QUORBEL_PROGRAMS)
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  quorbel_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${gz})
  list(APPEND compressed ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# A native package's Debian changelog is plain changelog.gz.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
quorbel_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog_gz})
list(APPEND compressed ${changelog_gz})
add_custom_target(quorbel_compressed_docs ALL DEPENDS ${compressed})

# Building the programs alone (scripts/run does) must leave nothing for
# cmake --install and cpack to miss: the files made for installing come with
# them.
foreach(program IN LISTS QUORBEL_PROGRAMS)
  add_dependencies(${program} quorbel_icons quorbel_compressed_docs)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${QUORBEL_DOCDIR})
file(GLOB screenshot_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
install(FILES ${screenshot_files} DESTINATION ${QUORBEL_DOCDIR}/screenshots)
file(GLOB example_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.frm ${PROJECT_SOURCE_DIR}/examples/*.yaml)
install(FILES ${example_files} DESTINATION ${QUORBEL_DOCDIR}/examples)

# The package: its dependencies come from the libraries the programs link.
set(CPACK_GENERATOR DEB)
# The package and cpack's staging folder go into the build tree, wherever
# cpack is started: the source tree stays clean.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_NAME quorbel)
# The project packages itself: a native package, whose version is the
# project's with no Debian revision; packaging/changelog's newest entry names
# it.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorbel")
set(CPACK_PACKAGE_CONTACT "Quorbel developers <quorbel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line frame console and RFID tag display")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
Quorbel loads a command definition file, composes command frames sealed
with a CRC-16, sends them once or on a repeat clock and shows every answer
as a checked table row. The package also holds tagview, a display for an
RFID tag reader, and quorbel-sim, a simulated device.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorbel.example.org")
# The banner's lettering.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)

# The Debian package of the Linux port, made by CPack from this build
# (scripts/package-linux uses the linux-release build):
#   /usr/bin/wyrelink-gui
#   /usr/lib/<multiarch>/wyrelink-gui/wyrelink-gui-webkit.so   (the web engine, loaded by the window process only)
#   /usr/share/applications/wyrelink-gui.desktop
#   /usr/share/icons/hicolor/<n>x<n>/apps/wyrelink-gui.png   (the product icon, drawn by icongen)
#   /usr/share/man/man1/wyrelink-gui.1.gz
#   /usr/share/doc/wyrelink-gui/{copyright,changelog.Debian.gz}
# Autostart stays with the program: it writes the user's own autostart entry
# on its first run and the tray menu turns it on and off per user, judged by
# that entry's exact command; a system-wide entry could not be turned off
# from the menu.
#
# Include from the root CMakeLists.txt after src/ (it installs wyrelink-gui).

include(GNUInstallDirs)

set(pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
set(png_dir ${CMAKE_BINARY_DIR}/generated/product-png)
set(product_sizes 16 24 32 48 256)
list(TRANSFORM product_sizes PREPEND ${png_dir}/wyrelink- OUTPUT_VARIABLE pngs)
list(TRANSFORM pngs APPEND .png)
get_property(icongen GLOBAL PROPERTY WY_ICONGEN)
get_property(icongen_depends GLOBAL PROPERTY WY_ICONGEN_DEPENDS)
add_custom_command(
  OUTPUT ${pngs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${png_dir}
  COMMAND ${icongen} --png ${png_dir}
  DEPENDS ${icongen_depends}
  COMMENT "Drawing the product icon as PNG"
  VERBATIM)
add_custom_target(wy_product_pngs DEPENDS ${pngs})
add_dependencies(wyrelink-gui wy_product_pngs)

# Debian wants a compressed changelog beside the copyright file, and
# compressed manual pages.
set(changelog ${CMAKE_BINARY_DIR}/generated/changelog.Debian)
set(manpage ${CMAKE_BINARY_DIR}/generated/wyrelink-gui.1)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${changelog}
     "wyrelink-gui (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Build ${WY_VERSION_LONG}.\n\n"
     " -- Wyrelink GUI maintainers <gui@wyrelink.invalid>  ${changelog_date}\n")
add_custom_command(
  OUTPUT ${changelog}.gz ${manpage}.gz
  COMMAND gzip -9nkf ${changelog}
  COMMAND gzip -9nc ${pkg}/wyrelink-gui.1 > ${manpage}.gz
  DEPENDS ${changelog} ${pkg}/wyrelink-gui.1
  VERBATIM)
add_custom_target(wy_changelog DEPENDS ${changelog}.gz ${manpage}.gz)
add_dependencies(wyrelink-gui wy_changelog)

install(TARGETS wyrelink-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for it in WY_ENGINE_MODULE_DIR from its parent folder. A
# private folder there: no ldconfig run in the maintainer scripts.
install(TARGETS wy_webkit_module LIBRARY DESTINATION ${WY_ENGINE_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${pkg}/wyrelink-gui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(s IN LISTS product_sizes)
  install(FILES ${png_dir}/wyrelink-${s}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps
          RENAME wyrelink-gui.png)
endforeach()
install(FILES ${pkg}/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wyrelink-gui)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Installing (and so packing) takes what is built; it does not build every
# test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wyrelink-gui)
set(CPACK_PACKAGE_VENDOR "Wyrelink")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop front end of the Wyrelink network client")
set(CPACK_PACKAGE_DESCRIPTION
    "A notification-area (tray) program and a window for the Wyrelink mesh\n"
    "network client: connect and disconnect, log in, see the other devices of\n"
    "the network, choose an exit node and change preferences. It talks to the\n"
    "Wyrelink daemon on this computer, which is packaged separately.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Wyrelink GUI maintainers <gui@wyrelink.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/pkg)
include(CPack)

# The Windows resources of wyrelink-gui.exe: version information, the product
# icon (drawn by tools/icongen into WY_GUI_ICON_DIR) and the application
# manifest (common controls v6, per-monitor DPI awareness, asInvoker).
#
# Include from the root CMakeLists.txt after cmake/version.cmake; then
# wy_gui_resources(<target>) gives an executable these resources. It does
# nothing on other platforms.

set(WY_GUI_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons)

# The long version text, by the same rules as wy::version::Long().
string(SUBSTRING "${WY_BUILD_REVISION}" 0 9 rev)
if(NOT WY_HAVE_BUILD_RECORD)
  set(WY_VERSION_LONG "${PROJECT_VERSION}-ERR-BuildInfo")
elseif(WY_BUILD_FIXED)
  set(WY_VERSION_LONG "${PROJECT_VERSION}-${WY_BUILD_COUNT}-${WY_VERSION_TAG}${rev}")
else()
  set(WY_VERSION_LONG "${PROJECT_VERSION}-dev${WY_BUILD_DATE}-${WY_VERSION_TAG}${rev}")
  if(WY_BUILD_DIRTY)
    string(APPEND WY_VERSION_LONG "-dirty")
  endif()
endif()

if(WIN32)
  enable_language(RC)

  # Numeric versions: the release number and the commit count (0 when unknown
  # or too large for the 16-bit field).
  set(build 0)
  if(WY_BUILD_COUNT MATCHES "^[0-9]+$" AND WY_BUILD_COUNT LESS 65536)
    set(build ${WY_BUILD_COUNT})
  endif()
  set(WY_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${build}")
  set(WY_MANIFEST_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${build}")
  # Names shown in the version resource and by the Windows Installer package.
  set(WY_COMPANY "Wyrelink")
  set(WY_PRODUCT_NAME "Wyrelink")

  set(dir ${PROJECT_SOURCE_DIR}/src/cmd/wyrelink-gui/icons)
  set(WY_GUI_MANIFEST ${CMAKE_BINARY_DIR}/generated/wyrelink-gui.exe.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/wyrelink-gui.rc)
  configure_file(${dir}/wyrelink-gui.exe.manifest.in ${WY_GUI_MANIFEST} @ONLY)
  configure_file(${dir}/wyrelink-gui.rc.in ${rc} @ONLY)

  # The facts scripts/package-windows builds the installer package from: the
  # same versions and names as the resource above. The upgrade code names the
  # product for Windows Installer across all its versions and both
  # architectures (so an x64 package takes the place of an x86 one): it never
  # changes.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(WY_PACKAGE_ARCH x64)
    set(WY_PACKAGE_SHORTCUT_GUID "E393ED59-A417-474C-A129-86125BBD4CDF")
  else()
    set(WY_PACKAGE_ARCH x86)
    set(WY_PACKAGE_SHORTCUT_GUID "B29802A6-CDD1-466E-BD32-FD89E7AD739C")
  endif()
  set(WY_PACKAGE_UPGRADE_CODE "CA26DD1A-A97B-4D4C-BFCE-61D08E9D3814")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/package.env.in ${CMAKE_BINARY_DIR}/generated/package.env
                 @ONLY)

  # Compiled on its own so that no C++ compile options reach windres.
  add_library(wy_gui_resources OBJECT ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${WY_GUI_ICON_DIR}/wyrelink.ico;${WY_GUI_MANIFEST}")
  add_dependencies(wy_gui_resources wy_gui_icon_files)
endif()

function(wy_gui_resources target)
  if(WIN32)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:wy_gui_resources>)
    add_dependencies(${target} wy_gui_resources)
  endif()
endfunction()

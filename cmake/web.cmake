# The window's page (web/): scripts/build-web builds it once into a folder
# shared by every preset, this copies the three texts into build/<preset>/web/
# for inspection and embeds them as C++ constants in wy_web_assets.
#
# Include from the root CMakeLists.txt after cmake/wy.cmake and cmake/deps.cmake;
# src/cmd/wyrelink-gui/assets calls wy_web_assets().

set(WY_WEB_DIST "${PROJECT_SOURCE_DIR}/build/web-dist"
    CACHE PATH "Output folder of scripts/build-web, shared by all presets")
find_program(WY_NODE node REQUIRED)

function(wy_web_assets)
  set(web ${PROJECT_SOURCE_DIR}/web)
  set(out ${CMAKE_BINARY_DIR}/web)
  set(cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web}/src/*)

  add_custom_command(
    OUTPUT ${out}/loader.html ${out}/app.css ${out}/app.js ${cpp}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-web ${WY_WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${WY_WEB_DIST}/loader.html ${WY_WEB_DIST}/app.css
            ${WY_WEB_DIST}/app.js ${out}
    COMMAND ${WY_NODE} ${web}/tools/embed.cjs ${out} ${cpp}
    DEPENDS ${sources} ${web}/package.json ${web}/package-lock.json ${web}/webpack.config.cjs
            ${web}/babel.config.json ${web}/tools/build.cjs ${web}/tools/embed.cjs
            ${web}/tools/settings.cjs ${PROJECT_SOURCE_DIR}/src/ipn/settings.h
            ${PROJECT_SOURCE_DIR}/scripts/build-web
    COMMENT "Building and embedding the web page"
    VERBATIM)

  add_library(wy_web_assets STATIC ${cpp} ${CMAKE_CURRENT_SOURCE_DIR}/web_assets.h)
  target_link_libraries(wy_web_assets PUBLIC wy_options)

  wy_test(web_assets_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web_assets_test.cpp
    DEPS wy_web_assets)
  if(TARGET web_assets_test)
    target_compile_definitions(web_assets_test PRIVATE WY_WEB_OUT_DIR="${out}")
  endif()
endfunction()

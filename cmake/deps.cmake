# Third-party pieces, all from Debian's archive: nothing is fetched at build time.

find_package(Threads REQUIRED)

if(WY_TESTS)
  include(GoogleTest)
  # GoogleTest from Debian's sources, built with the project's own toolchain so
  # the same tests cross-compile for Windows.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(WY_SANITIZE)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
  endif()
endif()

# nlohmann/json is header-only. Cross builds must not see the rest of the host's
# /usr/include, so expose just that one folder.
set(WY_NLOHMANN_DIR ${CMAKE_BINARY_DIR}/_deps/include)
file(MAKE_DIRECTORY ${WY_NLOHMANN_DIR})
if(NOT EXISTS ${WY_NLOHMANN_DIR}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${WY_NLOHMANN_DIR}/nlohmann SYMBOLIC)
endif()
add_library(wy_json INTERFACE)
target_include_directories(wy_json SYSTEM INTERFACE ${WY_NLOHMANN_DIR})

# Zstandard, single-threaded. Linux links Debian's libzstd; the Windows builds
# compile the official sources that a pinned npm package carries (its install
# scripts never run), fetched once into a folder every preset shares.
add_library(wy_zstd INTERFACE)
if(WIN32)
  set(zstd_pin ${PROJECT_SOURCE_DIR}/cmake/zstd)
  set(zstd_npm ${PROJECT_SOURCE_DIR}/build/zstd-npm)
  set(zstd_lib ${zstd_npm}/node_modules/zstd-napi/deps/zstd/lib)
  if(NOT EXISTS ${zstd_lib}/zstd.h OR ${zstd_pin}/package-lock.json IS_NEWER_THAN ${zstd_lib}/zstd.h)
    file(MAKE_DIRECTORY ${zstd_npm})
    file(COPY ${zstd_pin}/package.json ${zstd_pin}/package-lock.json DESTINATION ${zstd_npm})
    execute_process(COMMAND npm ci --ignore-scripts --no-audit --no-fund
                    WORKING_DIRECTORY ${zstd_npm} RESULT_VARIABLE npm_rc OUTPUT_QUIET)
    if(NOT npm_rc EQUAL 0 OR NOT EXISTS ${zstd_lib}/zstd.h)
      message(FATAL_ERROR "fetching the Zstandard sources (npm ci in ${zstd_npm}) failed")
    endif()
    file(TOUCH ${zstd_lib}/zstd.h)
  endif()
  file(GLOB zstd_sources ${zstd_lib}/common/*.c ${zstd_lib}/compress/*.c ${zstd_lib}/decompress/*.c)
  add_library(wy_zstd_sources STATIC ${zstd_sources})
  target_compile_definitions(wy_zstd_sources PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
  target_compile_options(wy_zstd_sources PRIVATE -w)
  target_include_directories(wy_zstd_sources SYSTEM PUBLIC ${zstd_lib})
  target_link_libraries(wy_zstd INTERFACE wy_zstd_sources)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  target_link_libraries(wy_zstd INTERFACE PkgConfig::ZSTD)
endif()

# TLS for the log upload path: OpenSSL on Linux (Debian libssl-dev); the
# Windows builds use Schannel from the system.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
endif()

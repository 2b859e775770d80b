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

# TLS for the log upload path: OpenSSL on Linux (Debian libssl-dev); the
# Windows builds use Schannel from the system.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
endif()

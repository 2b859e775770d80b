# Project-wide compile settings and the helpers every folder uses.

if(WIN32)
  set(WY_PLATFORM windows)
else()
  set(WY_PLATFORM linux)
endif()

add_library(wy_options INTERFACE)
target_compile_options(wy_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(wy_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(WIN32)
  # Unicode Win32 entry points, no min/max macros, Windows 7 API level.
  target_compile_definitions(wy_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                                                  _WIN32_WINNT=0x0601)
  # Static: the executable must run on a machine without the MinGW runtime DLLs.
  target_link_options(wy_options INTERFACE -static -static-libgcc -static-libstdc++)
  # The header names Windows 7 as the oldest system, as the manifest does
  # (scripts/check-imports holds the two together).
  target_link_options(wy_options INTERFACE -Wl,--major-os-version,6,--minor-os-version,1
                      -Wl,--major-subsystem-version,6,--minor-subsystem-version,1)
endif()
if(WY_SANITIZE)
  target_compile_options(wy_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                              -fno-omit-frame-pointer)
  target_link_options(wy_options INTERFACE -fsanitize=address,undefined)
endif()
if(WY_FUZZ)
  # Coverage for libFuzzer in every library; only the targets link libFuzzer's main.
  target_compile_options(wy_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                              -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(wy_options INTERFACE -fsanitize=address,undefined)
endif()

# Keeps the sources that belong to this platform: a file named *_windows.cpp is
# built only for Windows, *_linux.cpp only for Linux, everything else everywhere.
function(wy_platform_sources out)
  set(kept)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_windows\\.cpp$" AND NOT WY_PLATFORM STREQUAL "windows")
      continue()
    endif()
    if(src MATCHES "_linux\\.cpp$" AND NOT WY_PLATFORM STREQUAL "linux")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# wy_library(<name> SOURCES ... [DEPS ...])
function(wy_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  wy_platform_sources(srcs ${ARG_SOURCES})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC wy_options ${ARG_DEPS})
endfunction()

# wy_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [DISPLAY])
# One GoogleTest binary; every case becomes a ctest test, listed at test time so
# cross-built binaries are never run during the build. DISPLAY marks tests that
# need a (virtual) display.
function(wy_test name)
  if(NOT WY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;DEPS;LABELS" ${ARGN})
  wy_platform_sources(srcs ${ARG_SOURCES})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE wy_options ${ARG_DEPS} wy_test_main)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND labels wine)
  endif()
  set(env "")
  if(ARG_DISPLAY)
    list(APPEND labels display)
    set(env "WY_TEST_DISPLAY=1")
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES ENVIRONMENT "${env}")
    # CMake 3.25 loses every list element after the first of a discovered
    # property, so the labels are set by a script run after the discovery.
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${label_script}"
         "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endif()
endfunction()

# Makes the test authority and the certificates TLS tests use, when they start.
set(WY_TESTPKI ${PROJECT_SOURCE_DIR}/tools/testpki/make-test-pki)

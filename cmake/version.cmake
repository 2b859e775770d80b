# Build facts for the version texts, read from git once at configure time.
# WY_VERSION_FIXED: ON gives the release form "<release>-<count>-g<rev>"; OFF the
# development form built from the commit date and revision.
option(WY_VERSION_FIXED "Fix the release version texts from the build" ON)
set(WY_VERSION_TAG "g" CACHE STRING "One-letter tag of development version texts")

set(WY_BUILD_REVISION "")
set(WY_BUILD_COUNT "")
set(WY_BUILD_DATE "")
set(WY_BUILD_DIRTY false)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE WY_BUILD_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(WY_BUILD_REVISION)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE WY_BUILD_COUNT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=format:%Y%m%d
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE WY_BUILD_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} diff --quiet HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(NOT dirty EQUAL 0)
      set(WY_BUILD_DIRTY true)
    endif()
  endif()
endif()
if(WY_BUILD_REVISION)
  set(WY_HAVE_BUILD_RECORD true)
else()
  set(WY_HAVE_BUILD_RECORD false)
endif()
# The main program's path in the build record; its last element is the command name.
set(WY_BUILD_MAIN_PATH "wyrelink/cmd/wyrelink-gui")
if(WY_VERSION_FIXED AND WY_BUILD_REVISION)
  set(WY_BUILD_FIXED true)
else()
  set(WY_BUILD_FIXED false)
endif()
set(WY_BUILD_INFO_CPP ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
configure_file(${PROJECT_SOURCE_DIR}/src/version/build_info.cpp.in ${WY_BUILD_INFO_CPP} @ONLY)

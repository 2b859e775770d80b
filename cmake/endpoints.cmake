# The services this program talks to besides the daemon are build settings, so
# that a build made from this tree reaches nothing until a distributor names
# its own. Left empty (the default), the program uploads no logs (they stay
# in the disk buffer, and WY_LOG_TARGET can still name a service at run
# time), asks no bootstrap relay and trusts the system's roots alone.
# cmake/endpoints.example.cmake shows every setting with example values.

set(WY_LOG_HOST "" CACHE STRING
    "Host of the log collection service (uploads go to https://<host>/c/...); empty: no uploads")
set(WY_NODE_COLLECTION "" CACHE STRING
    "Dotted name of the tray's log collection; empty: node.log.unconfigured")
set(WY_BOOTSTRAP_MAP "" CACHE FILEPATH
    "JSON relay map of the bootstrap name lookups; empty: no relays")
set(WY_TRUST_ANCHORS "" CACHE FILEPATH
    "PEM certificates trusted besides the system's roots; empty: none")

function(wy_read_setting_file var path what)
  set(text "")
  if(path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${what}: ${path} does not exist")
    endif()
    file(READ "${path}" text)
    if(text MATCHES "\\)wyendpoint\"")
      message(FATAL_ERROR "${what}: ${path} holds the text )wyendpoint\"")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

wy_read_setting_file(WY_BOOTSTRAP_MAP_TEXT "${WY_BOOTSTRAP_MAP}" "WY_BOOTSTRAP_MAP")
wy_read_setting_file(WY_TRUST_ANCHORS_TEXT "${WY_TRUST_ANCHORS}" "WY_TRUST_ANCHORS")
foreach(v WY_LOG_HOST WY_NODE_COLLECTION)
  if(${v} MATCHES "[\"\\\\/:@ ]")
    message(FATAL_ERROR "${v}: ${${v}} is not a plain host or collection name")
  endif()
endforeach()

set(WY_ENDPOINTS_CPP ${CMAKE_BINARY_DIR}/generated/endpoints.cpp)
configure_file(${PROJECT_SOURCE_DIR}/src/version/endpoints.cpp.in ${WY_ENDPOINTS_CPP} @ONLY)
# The example files, for the tests that check they stay usable.
set(WY_EXAMPLE_ENDPOINTS_DIR ${PROJECT_SOURCE_DIR}/cmake/examples)

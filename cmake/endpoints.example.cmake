# Example endpoint settings: a distributor copies this file, puts in the
# hosts of its own services, and configures with it:
#
#   cmake --preset win32 -C path/to/endpoints.cmake
#
# (or passes each setting with -D). The values below are placeholders under
# ".invalid" and documentation addresses: a build made with them tries to
# reach hosts that do not exist.
set(WY_LOG_HOST "log.wyrelink.invalid" CACHE STRING "")
set(WY_NODE_COLLECTION "node.log.wyrelink.invalid" CACHE STRING "")
set(WY_BOOTSTRAP_MAP "${CMAKE_CURRENT_LIST_DIR}/examples/bootstrap-map.json" CACHE FILEPATH "")
set(WY_TRUST_ANCHORS "${CMAKE_CURRENT_LIST_DIR}/examples/trust-anchors.pem" CACHE FILEPATH "")

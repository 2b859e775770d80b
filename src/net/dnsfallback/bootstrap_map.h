#pragma once

// Settings of the bootstrap name lookups. The relay map itself is a build
// setting (version/endpoints.h): a build that names none asks no relay.

#include <cstdint>

namespace wy::net::dnsfallback {

// The TCP port of a relay's HTTPS service.
inline constexpr uint16_t kRelayPort = 443;

}  // namespace wy::net::dnsfallback

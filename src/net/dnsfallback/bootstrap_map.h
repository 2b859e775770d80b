#pragma once

// Settings of the bootstrap name lookups: the relay map they ask and the port
// the relays answer on. The shipped map names hosts under ".invalid" with
// addresses from the documentation ranges, so that nothing reaches a real
// host until the operator's own relays are filled in here.

#include <cstdint>
#include <string_view>

namespace wy::net::dnsfallback {

// A relay map in the daemon's JSON form: five regions, seven nodes.
extern const std::string_view kBootstrapMapJSON;

// The TCP port of a relay's HTTPS service.
inline constexpr uint16_t kRelayPort = 443;

}  // namespace wy::net::dnsfallback

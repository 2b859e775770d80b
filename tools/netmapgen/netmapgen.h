#pragma once

// Synthetic network maps and the daemon notifications that carry them: for
// tests, benchmarks and the daemon stand-in. Deterministic for a given seed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/netmap/netmap.h"

namespace wy::tools::netmapgen {

struct Options {
  int peers = 100;
  uint64_t seed = 1;
  int users = 12;              // user profiles the peers belong to
  int exitNodeEvery = 10;      // every n-th peer offers itself as exit node (0: none)
  int subnetRouterEvery = 25;  // every n-th peer routes a subnet (0: none)
  std::string domain = "example.com";
  std::string magicDNSSuffix = "corp.wyre.example";
};

// A network map of opts.peers peers with addresses, host information, a
// relay map, user profiles, tags, routes and exit-node offers.
types::netmap::NetworkMap Generate(const Options& opts);

// The JSON of a daemon notification: every key written, absent ones as null,
// "NetMap" holding nm (or null), "State" the given state (or null).
std::string NotifyJSON(std::string_view version, const types::netmap::NetworkMap* nm,
                       std::optional<int> state = std::nullopt);

// Generate + NotifyJSON.
std::string GenerateNotify(const Options& opts, std::string_view version);

}  // namespace wy::tools::netmapgen

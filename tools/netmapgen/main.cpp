// netmapgen writes a daemon notification with a synthetic network map of N
// peers to standard output, as JSON or as one framed message.
//
//   netmapgen [-peers N] [-seed S] [-version V] [-state N] [-framed]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/netmapgen/netmapgen.h"

int main(int argc, char** argv) {
  wy::tools::netmapgen::Options opts;
  std::string version = "1.0.0";
  std::optional<int> state;
  bool framed = false;
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-peers" && hasValue) {
      opts.peers = std::atoi(argv[++i]);
    } else if (a == "-seed" && hasValue) {
      opts.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "-version" && hasValue) {
      version = argv[++i];
    } else if (a == "-state" && hasValue) {
      state = std::atoi(argv[++i]);
    } else if (a == "-framed") {
      framed = true;
    } else {
      std::fprintf(stderr, "usage: netmapgen [-peers N] [-seed S] [-version V] [-state N] [-framed]\n");
      return 2;
    }
  }
  if (opts.peers < 0) opts.peers = 0;
  const wy::types::netmap::NetworkMap nm = wy::tools::netmapgen::Generate(opts);
  const std::string msg = wy::tools::netmapgen::NotifyJSON(version, &nm, state);
  if (framed) {
    const uint32_t n = static_cast<uint32_t>(msg.size());
    const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::fwrite(len, 1, 4, stdout);
  }
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  if (!framed) std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The network map with its peers and keys, as notifications carry it.

#include "types/netmap/netmap.h"
#include "fuzz/fuzz.h"

using namespace wy;
using types::netmap::NetworkMap;

namespace {

std::string encode(const std::shared_ptr<const NetworkMap>& nm) {
  std::string out;
  types::netmap::EncodeNetworkMap(*nm, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto nm = types::netmap::DecodeNetworkMap(fuzz::Text(data, size));
  if (!nm || !*nm) return 0;  // JSON null is no map: an empty pointer
  fuzz::Check((*nm)->PrivateKey.IsZero(), "a decoded network map kept a private key");
  // What the tray asks of every map.
  (void)(*nm)->GlintDNSSuffix();
  for (const auto& p : (*nm)->Peers) {
    (void)p.Key.ShortString();
    (void)(*nm)->PeerWithStableID(p.StableID);
  }
  fuzz::CheckFixedPoint("NetworkMap", encode(*nm), types::netmap::DecodeNetworkMap, encode);
  return 0;
}

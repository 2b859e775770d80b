// The state store's file: its map of keys to values, and the preferences the
// tray loads from it at start.

#include "fuzz/fuzz.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"

using namespace wy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  auto m = ipn::store::decodeStateFile(text);
  if (!m) return 0;
  fuzz::CheckFixedPoint("state file", ipn::store::encodeStateFile(*m), ipn::store::decodeStateFile,
                        ipn::store::encodeStateFile);
  ipn::store::Store s;
  fuzz::Check(!s.LoadFromJSON(text), "Store refused a file decodeStateFile took");
  for (const auto& [k, v] : *m) {
    auto got = s.ReadState(k);
    fuzz::Check(got && *got == v, "Store lost a value of its file", k);
  }
  if (auto b = s.ReadState("_prefs"); b) (void)ipn::PrefsFromBytes(*b);
  return 0;
}

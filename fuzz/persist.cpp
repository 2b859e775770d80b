// The login identity stored inside the preferences (Persist), also the older
// stored form of the preferences themselves.

#include "ipn/persist.h"
#include "fuzz/fuzz.h"

using namespace wy;

namespace {

const auto decode = fuzz::DecodeJSON<ipn::Persist>;
const auto encode = fuzz::EncodeJSON<ipn::Persist>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = decode(fuzz::Text(data, size));
  if (!p) return 0;
  (void)p->Pretty();
  const std::string e = encode(*p);
  fuzz::CheckFixedPoint("Persist", e, decode, encode);
  fuzz::Check(decode(e)->Equals(*p), "Persist differs after a round through its encoding", e);
  return 0;
}

// The login identity stored inside the preferences (Persist), also the older
// stored form of the preferences themselves.

#include "ipn/persist.h"
#include "fuzz/fuzz.h"
#include "types/jsonx/jsonx.h"

using namespace wy;

namespace {

std::expected<ipn::Persist, Error> decode(std::string_view b) {
  ipn::Persist p;
  if (Error err = types::jsonx::DecodeText(b, p)) return std::unexpected(err);
  return p;
}

std::string encode(const ipn::Persist& p) {
  std::string out;
  types::jsonx::Writer w(out);
  ipn::WriteJSON(w, p);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = decode(fuzz::Text(data, size));
  if (!p) return 0;
  (void)p->Pretty();
  const std::string e = encode(*p);
  fuzz::CheckFixedPoint("Persist", e, decode, encode);
  fuzz::Check(decode(e)->Equals(*p), "Persist differs after a round through its encoding", e);
  return 0;
}

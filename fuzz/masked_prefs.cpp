// A preferences edit from the window (the page's appEditPrefs, the link's
// EditPrefs): decoded, applied to preferences, logged.

#include "ipn/masked_prefs.h"
#include "fuzz/fuzz.h"
#include "types/jsonx/jsonx.h"

using namespace wy;

namespace {

std::expected<ipn::MaskedPrefs, Error> decode(std::string_view b) {
  ipn::MaskedPrefs mp;
  if (Error err = types::jsonx::DecodeText(b, mp)) return std::unexpected(err);
  return mp;
}

std::string encode(const ipn::MaskedPrefs& mp) {
  std::string out;
  types::jsonx::Writer w(out);
  ipn::WriteJSON(w, mp);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto mp = decode(fuzz::Text(data, size));
  if (!mp) return 0;
  (void)mp->Pretty();
  ipn::Prefs p = ipn::DecodeDefaultPrefs();
  ipn::ApplyEdits(p, *mp);
  (void)p.Pretty();
  // Applying the same edit twice changes nothing more.
  ipn::Prefs twice = p;
  ipn::ApplyEdits(twice, *mp);
  fuzz::Check(twice.Equals(p), "applying an edit a second time changed the preferences", encode(*mp));
  fuzz::CheckFixedPoint("MaskedPrefs", encode(*mp), decode, encode);
  return 0;
}

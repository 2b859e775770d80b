// A preferences edit from the window (the page's appEditPrefs, the link's
// EditPrefs): decoded, applied to preferences, logged.

#include "ipn/masked_prefs.h"
#include "fuzz/fuzz.h"

using namespace wy;

namespace {

const auto decode = fuzz::DecodeJSON<ipn::MaskedPrefs>;
const auto encode = fuzz::EncodeJSON<ipn::MaskedPrefs>;

}  // namespace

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

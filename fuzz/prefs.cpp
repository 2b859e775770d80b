// Stored or received preferences: the state store's "_prefs" value and the
// Prefs of a notification, read the way the tray loads them.

#include "ipn/prefs.h"
#include "fuzz/fuzz.h"

using namespace wy;

namespace {

std::expected<ipn::Prefs, Error> decode(std::string_view b) {
  auto [p, err] = ipn::PrefsFromBytes(b);
  if (err) return std::unexpected(err);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No log line shows a key the record carries, whether it decodes or not.
  auto log = std::make_shared<fuzz::Capture>();
  stdlog::SetOutput(log);
  auto p = decode(fuzz::Text(data, size));
  // What the log and the menu ask of them.
  if (p) stdlog::Printf("%s %v %#v", p->Pretty(), *p, *p);
  fuzz::Quiet();
  fuzz::CheckNoKey("a log line of Prefs", fuzz::PlainPrivateKeys(fuzz::Text(data, size)), log->text);
  if (!p) return 0;
  (void)p->AdminPageURL();
  (void)p->AdvertisesExitNode();
  const std::string stored = ipn::EncodePrefs(*p);
  fuzz::CheckFixedPoint("Prefs", stored, decode, ipn::EncodePrefs);
  fuzz::Check(decode(stored)->Equals(*p), "Prefs differ after a round through their encoding", stored);
  // The stored form (ToBytes) reads back as the same record.
  auto fromStore = decode(p->ToBytes());
  fuzz::Check(fromStore && fromStore->Equals(*p), "Prefs differ after a round through ToBytes", p->ToBytes());
  return 0;
}

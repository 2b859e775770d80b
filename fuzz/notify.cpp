// One notification from the daemon: decoded, shown the way the log shows it
// (no private key it carries shows), and passed on re-encoded (to the window)
// without change on a second round.

#include "ipn/notify.h"
#include "fuzz/fuzz.h"

using namespace wy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto n = ipn::DecodeNotify(fuzz::Text(data, size));
  if (!n) return 0;
  auto log = std::make_shared<fuzz::Capture>();
  stdlog::SetOutput(log);
  stdlog::Printf("notifications: %v", *n);
  if (n->Prefs) stdlog::Printf("%s %v %#v", n->Prefs->Pretty(), *n->Prefs, *n->Prefs);
  fuzz::Quiet();
  fuzz::CheckNoKey("a log line of a notification", fuzz::PlainPrivateKeys(fuzz::Text(data, size)), log->text);
  if (n->NetMap) fuzz::Check(n->NetMap->PrivateKey.IsZero(), "a decoded network map kept a private key");
  fuzz::CheckFixedPoint("Notify", ipn::EncodeNotify(*n), ipn::DecodeNotify,
                        [](const ipn::Notify& v) { return ipn::EncodeNotify(v); });
  return 0;
}

// The daemon's message stream as the tray reads it: length-framed messages
// until the stream ends, each one decoded as a notification. Whatever a
// message holds, no log line about it shows a private key it carries.

#include "base/logsafe.h"
#include "fuzz/fuzz.h"
#include "ipn/backend_client.h"
#include "ipn/message.h"
#include "ipn/notify.h"

using namespace wy;

namespace {

class StringWriter final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    out.append(p);
    return p.size();
  }
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [chunk, bytes] = fuzz::ChunkAndRest(data, size);
  fuzz::BytesReader r(bytes, chunk);
  for (;;) {
    auto msg = ipn::ReadMsg(r);
    if (!msg) {
      // A stream that ends between messages ends cleanly; anywhere else not.
      if (Is(msg.error(), ErrEOF)) fuzz::Check(r.Done(), "ReadMsg reported a clean end with bytes left");
      break;
    }
    fuzz::Check(msg->size() <= ipn::kMaxMessageSize, "ReadMsg gave a message over the limit");
    // What was read goes back out as the same frame.
    StringWriter w;
    fuzz::Check(!ipn::WriteMsg(w, *msg), "WriteMsg refused a message ReadMsg gave");
    fuzz::BytesReader again(w.out, w.out.size());
    auto back = ipn::ReadMsg(again);
    fuzz::Check(back && *back == *msg, "a framed message does not read back");
    if (msg->empty()) continue;  // ignored by the client
    const auto keys = fuzz::PlainPrivateKeys(*msg);
    auto n = ipn::DecodeNotify(*msg);
    if (!n) {
      // The client ends the process with this line; its excerpt is bounded.
      const std::string line = ipn::DecodeFailureLine(*msg, n.error());
      fuzz::CheckNoKey("the decode failure line", keys, line);
      // Quoting may turn each byte of the excerpt into four.
      fuzz::Check(line.size() < 10 * kLogExcerptBytes, "the decode failure line is not bounded");
      continue;
    }
    // Everything the client and the tray log of a decoded message.
    auto log = std::make_shared<fuzz::Capture>();
    stdlog::SetOutput(log);
    ipn::BackendClient client(
        types::logger::Logf([](std::string_view f, std::span<const FmtArg> a) { stdlog::Vprintf(f, a); }),
        [](std::string_view) {});
    client.AllowVersionSkew = true;
    client.SetNotifyCallback([](ipn::Notify got) {
      stdlog::Printf("notifications: %v", got);
      if (got.Prefs) stdlog::Printf("%s %v %#v", got.Prefs->Pretty(), *got.Prefs, *got.Prefs);
    });
    client.GotNotifyMsg(*msg);
    fuzz::Quiet();
    fuzz::CheckNoKey("a log line of a decoded message", keys, log->text);
  }
  return 0;
}

// The daemon's message stream as the tray reads it: length-framed messages
// until the stream ends, each one decoded as a notification.

#include "fuzz/fuzz.h"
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
    (void)ipn::DecodeNotify(*msg);
  }
  return 0;
}

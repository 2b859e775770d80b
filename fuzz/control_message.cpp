// The control channel: what a second start (or any local writer) sends the
// running tray, cut and checked as the listener does, then read as a control
// event.

#include "cmd/wyrelink-gui/app/window_link.h"
#include "fifo/fifo.h"
#include "fuzz/fuzz.h"

using namespace wy;

namespace {

// The writer's end of the channel, played by the fuzzer's bytes.
class BytesFIFO final : public fifo::FIFO {
 public:
  BytesFIFO(std::string_view data, size_t chunk) : r_(data, chunk) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return r_.Read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
  Error Close() override { return {}; }
  void Interrupt() override {}
  Error CheckReader(uint32_t) override { return Error::New("not a writer"); }

 private:
  fuzz::BytesReader r_;
};

const size_t kMaxMessage = fifo::ReadOptions{}.maxMessage;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [chunk, bytes] = fuzz::ChunkAndRest(data, size);
  BytesFIFO f(bytes, chunk);
  auto [buf, readErr] = fifo::receiveEvent(f, kMaxMessage);
  auto msg = fifo::decodeEvent(std::move(buf), kMaxMessage, readErr);
  if (!msg) return 0;
  fuzz::Check(msg->size() <= kMaxMessage, "a control message over the limit was taken");
  fuzz::Check(msg->find('\n') == std::string::npos, "a control message holds a line end");
  fuzz::Check(msg->find('\0') == std::string::npos, "a control message holds a zero byte");
  auto ev = gui::GUIControlEvent::FromJSON(*msg);
  if (!ev) return 0;
  auto back = gui::GUIControlEvent::FromJSON(ev->ToJSON());
  fuzz::Check(back && back->Focus == ev->Focus && back->Invoked == ev->Invoked,
              "a control event changes through its encoding", ev->ToJSON());
  return 0;
}

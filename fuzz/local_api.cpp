// The daemon's local API as the window's status requests read it: HTTP/1.1
// responses (status line, headers, sized, chunked or closing bodies) on one
// kept-alive connection, then the status record in the body.

#include "client/wyrelink/local_client.h"
#include "fuzz/fuzz.h"
#include "net/conn.h"

using namespace wy;

namespace {

// The daemon's end of the connection: the fuzzer's bytes are all it says.
class BytesConn final : public net::Conn {
 public:
  BytesConn(std::string_view data, size_t chunk) : r_(data, chunk) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (closed_) return std::unexpected(ErrClosed);
    return r_.Read(p);
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    if (closed_) return std::unexpected(ErrClosed);
    return p.size();
  }
  void Close() override { closed_ = true; }
  void CloseWrite() override {}
  std::string LocalAddr() const override { return "127.0.0.1:50000"; }
  std::string RemoteAddr() const override { return "127.0.0.1:48913"; }
  void SetReadDeadline(std::chrono::steady_clock::time_point) override {}
  void SetWriteDeadline(std::chrono::steady_clock::time_point) override {}

 private:
  fuzz::BytesReader r_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [chunk, bytes] = fuzz::ChunkAndRest(data, size);
  client::wyrelink::LocalClient lc;
  bool dialed = false;
  lc.Dial = [&, chunk, bytes](const Context&, std::string_view,
                              std::string_view) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    // One connection; a second dial finds the daemon gone.
    if (dialed) return std::unexpected(Error::New("connection refused"));
    dialed = true;
    return std::make_unique<BytesConn>(bytes, chunk);
  };
  // Two requests: the second one reads what follows the first answer on the
  // same connection, when the first left it fit for reuse.
  for (int i = 0; i < 2; i++) (void)lc.status(Background(), i == 0 ? "" : "?peers=false");
  return 0;
}

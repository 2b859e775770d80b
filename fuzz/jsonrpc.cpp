// JSON-RPC lines from the window process, served as the tray serves its link:
// one request a line, each answered with one reply line.

#include <array>
#include <mutex>

#include "fuzz/fuzz.h"
#include "pie/pie.h"
#include "types/jsonx/jsonx.h"

using namespace wy;

namespace {

// The window's end of the link: its lines are the fuzzer's bytes; the replies
// are kept.
class BytesLink final : public pie::ReadWriteCloser {
 public:
  BytesLink(std::string_view data, size_t chunk) : r_(data, chunk) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return r_.Read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override {
    std::lock_guard l(mu_);
    out_.append(p);
    return p.size();
  }
  Error Close() override { return {}; }
  std::string Out() {
    std::lock_guard l(mu_);
    return out_;
  }

 private:
  fuzz::BytesReader r_;
  std::mutex mu_;
  std::string out_;
};

// Methods shaped like the tray's: one that echoes its argument, one that
// fails with a text, one whose handler returns no JSON at all.
pie::Service service() {
  return {
      {"Echo",
       [](const Context&, std::string_view param) -> std::expected<std::string, Error> {
         return std::string(param);
       }},
      {"Fail",
       [](const Context&, std::string_view param) -> std::expected<std::string, Error> {
         return std::unexpected(Error::New("refused: " + std::string(param)));
       }},
      {"Broken",
       [](const Context&, std::string_view) -> std::expected<std::string, Error> {
         return std::string("{\"unfinished\":");
       }},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [chunk, bytes] = fuzz::ChunkAndRest(data, size);
  pie::RPCServer server;
  fuzz::Check(!server.RegisterName("appsvc", service()), "the service did not register");
  BytesLink link(bytes, chunk);
  server.ServeCodec(link);
  // Every reply is one line holding one JSON object with the three members.
  const std::string out = link.Out();
  size_t start = 0;
  while (start < out.size()) {
    const size_t nl = out.find('\n', start);
    fuzz::Check(nl != std::string::npos, "a reply without its line end", out.substr(start));
    // Read as the window reads it (an id echoed as it came may hold bytes that
    // are no UTF-8, as the request did).
    const std::string line = out.substr(start, nl - start);
    static constexpr std::array<std::string_view, 3> kNames{"id", "result", "error"};
    types::jsonx::Reader r(line);
    int seen = 0;
    types::jsonx::ReadObject(r, kNames, [&](int i) {
      seen |= 1 << i;
      r.Skip();
    });
    r.ExpectEnd();
    fuzz::Check(r.Ok() && seen == 7, "a reply line is not a reply object", line);
    start = nl + 1;
  }
  return 0;
}

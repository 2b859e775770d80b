#include "cmd/wyrelink-gui/debug_pprof.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "net/conn.h"

namespace wy::gui {
namespace {

// One request on a fresh connection; the whole answer.
std::string get(uint16_t port, std::string_view request) {
  auto c = net::DialTCP("127.0.0.1", port);
  EXPECT_TRUE(c.has_value());
  if (!c) return "";
  EXPECT_TRUE((*c)->Write(request).has_value());
  std::string out;
  char buf[4096];
  while (auto n = (*c)->Read(buf)) out.append(buf, *n);
  return out;
}

TEST(DebugPprofTest, ServesOnlyItsPages) {
  auto ln = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(ln.has_value());
  uint16_t port = (*ln)->Port();
  std::jthread server([&] { serveDebugOn(**ln, {"wyrelink-gui", "-startup"}); });

  struct Case {
    std::string request;
    std::string status;
    std::string body;  // a part of it
  } cases[] = {
      {"GET /debug/pprof/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "cmdline"},
      {"GET /debug/pprof/cmdline HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       std::string("wyrelink-gui\0-startup", 21)},
      {"GET /debug/pprof/goroutine?debug=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "tasks: total "},
      {"GET /debug/pprof/heap HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "MiB"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "404 page not found"},
      {"GET /debug/pprofx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"POST /debug/pprof/ HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
  };
  for (const Case& c : cases) {
    std::string answer = get(port, c.request);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.request << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << c.request << answer;
  }
  (*ln)->Close();
}

TEST(DebugPprofTest, TakenPortIsAnError) {
  auto ln = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(ln.has_value());
  EXPECT_TRUE(serveDebug((*ln)->Port(), {}));
}

}  // namespace
}  // namespace wy::gui

#include "cmd/wyrelink-gui/diag/debug_pprof.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "base/task.h"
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

  const std::string host = Sprintf("Host: 127.0.0.1:%d\r\n", port);
  struct Case {
    std::string request;
    std::string status;
    std::string body;  // a part of it
  } cases[] = {
      {"GET /debug/pprof/ HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "cmdline"},
      {"GET /debug/pprof/cmdline HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK",
       std::string("wyrelink-gui\0-startup", 21)},
      {"GET /debug/pprof/goroutine?debug=1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "tasks: total "},
      {"GET /debug/pprof/heap HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "MiB"},
      {"GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "404 page not found"},
      {"GET /debug/pprofx HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", ""},
      {"POST /debug/pprof/ HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
  };
  for (const Case& c : cases) {
    std::string answer = get(port, c.request);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.request << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << c.request << answer;
  }
  (*ln)->Close();
}

// Only this machine's own callers are answered: a browser page that reaches
// the port through a name of its own (DNS rebinding) or from another origin
// is refused before any page is made.
TEST(DebugPprofTest, AnswersOnlyLocalCallers) {
  auto ln = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(ln.has_value());
  uint16_t port = (*ln)->Port();
  std::jthread server([&] { serveDebugOn(**ln, {"wyrelink-gui"}); });

  const std::string self = Sprintf("127.0.0.1:%d", port);
  struct Case {
    std::string headers;
    bool answered;
  } cases[] = {
      {"Host: " + self + "\r\n", true},
      {Sprintf("Host: localhost:%d\r\n", port), true},
      {Sprintf("host:   LocalHost:%d  \r\n", port), true},
      {Sprintf("Host: [::1]:%d\r\n", port), true},
      {"Host: " + self + "\r\nOrigin: http://" + self + "\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Host: " + self + "\r\nSec-Fetch-Site: none\r\n", true},
      {"", false},
      {"Host: attacker.example\r\n", false},
      {Sprintf("Host: attacker.example:%d\r\n", port), false},
      {Sprintf("Host: 127.0.0.1:%d\r\n", port + 1), false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: " + self + ".attacker.example\r\n", false},
      {"Host: " + self + "\r\nOrigin: http://attacker.example\r\n", false},
      {"Host: " + self + "\r\nOrigin: null\r\n", false},
      {"Host: " + self + "\r\nOrigin: https://" + self + "\r\n", false},
      {"Host: " + self + "\r\nSec-Fetch-Site: cross-site\r\n", false},
      {"Host: " + self + "\r\nSec-Fetch-Site: same-site\r\n", false},
  };
  for (const Case& c : cases) {
    std::string answer = get(port, "GET /debug/pprof/cmdline HTTP/1.1\r\n" + c.headers + "\r\n");
    if (c.answered) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << c.headers << answer;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden")) << c.headers << answer;
      EXPECT_EQ(answer.find("wyrelink-gui"), std::string::npos) << c.headers << answer;
    }
  }
  (*ln)->Close();
}

// Clients that connect and say nothing cost no thread each and are dropped
// at the read limit, so a later client is still served.
TEST(DebugPprofTest, SilentClientsAreBoundedAndDropped) {
  auto ln = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(ln.has_value());
  uint16_t port = (*ln)->Port();
  const DebugLimits limits{.maxConns = 2,
                           .readTimeout = std::chrono::milliseconds(100),
                           .writeTimeout = std::chrono::milliseconds(1000)};
  const int before = RunningTasks();
  std::jthread server([&] { serveDebugOn(**ln, {"wyrelink-gui"}, limits); });

  std::vector<std::unique_ptr<net::Conn>> silent;
  for (int i = 0; i < 10; ++i) {
    auto c = net::DialTCP("127.0.0.1", port);
    ASSERT_TRUE(c.has_value());
    silent.push_back(std::move(*c));
  }
  // Accepted after every silent one (the backlog is first come, first served).
  EXPECT_TRUE(get(port, Sprintf("GET /debug/pprof/ HTTP/1.1\r\nHost: localhost:%d\r\n\r\n", port))
                  .starts_with("HTTP/1.1 200 OK"));
  ASSERT_LE(RunningTasks() - before, static_cast<int>(limits.maxConns));

  for (auto& c : silent) {
    c->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));  // a hang fails instead
    char buf[64];
    auto n = c->Read(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_FALSE(Is(n.error(), net::ErrTimeout)) << "the server should have dropped it";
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

#include "client/wyrelink/local_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/event.h"

namespace wy::client::wyrelink {
namespace {

// Answers every request on its connections with the same canned response;
// an empty response means never to answer.
class cannedServer {
 public:
  explicit cannedServer(std::string response) : response_(std::move(response)) {
    listener_ = std::move(*net::ListenTCP("127.0.0.1", 0));
    thread_ = std::jthread([this] { serve(); });
  }
  ~cannedServer() { listener_->Close(); }

  uint16_t Port() const { return listener_->Port(); }
  std::string lastRequest() {
    std::lock_guard lock(mu_);
    return last_;
  }
  int connections() const { return conns_; }
  Event requested;  // set once a request has arrived

 private:
  void serve() {
    std::vector<std::jthread> handlers;
    for (;;) {
      auto c = listener_->Accept();
      if (!c) return;
      conns_++;
      handlers.emplace_back([this, conn = std::shared_ptr<net::Conn>(std::move(*c))] {
        std::string buf;
        char tmp[4096];
        for (;;) {
          size_t end;
          while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            auto n = conn->Read(tmp);
            if (!n) return;
            buf.append(tmp, *n);
          }
          {
            std::lock_guard lock(mu_);
            last_ = buf.substr(0, end + 4);
          }
          requested.Set();
          buf.erase(0, end + 4);
          if (response_.empty()) continue;
          if (!conn->Write(response_)) return;
        }
      });
    }
  }

  std::string response_;
  std::unique_ptr<net::Listener> listener_;
  std::mutex mu_;
  std::string last_;
  std::atomic<int> conns_{0};
  std::jthread thread_;
};

std::string httpResponse(std::string_view status, std::string_view body, std::string_view extra = "") {
  return Sprintf("HTTP/1.1 %s\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\n\r\n%s", status,
                 extra, body.size(), body);
}

void dialTo(LocalClient& lc, uint16_t port) {
  lc.Dial = [port](const Context&, std::string_view, std::string_view addr) {
    EXPECT_EQ(addr, "local-wyrelink.invalid:80");
    return net::DialTCP("127.0.0.1", port);
  };
}

TEST(LocalClientTest, StatusDecodesAndReusesTheConnection) {
  cannedServer srv(httpResponse("200 OK",
                                R"({"Version":"1.2.3","BackendState":"Running","WyrelinkIPs":["100.64.0.1"],)"
                                R"("Unknown":{"x":[1,2]},"Peer":null})",
                                "Wyrelink-Version: something-else\r\n"));
  LocalClient lc;
  dialTo(lc, srv.Port());
  for (int i = 0; i < 3; i++) {
    auto st = lc.status(Background(), "?peers=false");
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ((*st)->BackendState, "Running");
    EXPECT_EQ((*st)->Version, "1.2.3");
  }
  EXPECT_TRUE(srv.lastRequest().starts_with("GET /localapi/v0/status?peers=false HTTP/1.1\r\n"))
      << srv.lastRequest();
  EXPECT_NE(srv.lastRequest().find("Host: local-wyrelink.invalid\r\n"), std::string::npos);
  EXPECT_EQ(srv.lastRequest().find("Authorization"), std::string::npos) << "no credentials";
  EXPECT_EQ(srv.connections(), 1) << "one kept-alive connection";
}

// Without a dialer of its own the client reaches the daemon on its Port: the
// window process follows a tray pointed at a daemon elsewhere than the default.
TEST(LocalClientTest, DefaultDialerUsesThePort) {
  cannedServer srv(httpResponse("200 OK", R"({"BackendState":"Stopped"})"));
  LocalClient lc;
  lc.UseSocketOnly = true;  // no port discovery: exactly the configured one
  lc.Port = srv.Port();
  auto st = lc.status(Background(), "");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ((*st)->BackendState, "Stopped");
  EXPECT_TRUE(srv.lastRequest().starts_with("GET /localapi/v0/status HTTP/1.1\r\n")) << srv.lastRequest();
}

TEST(LocalClientTest, ReadableErrors) {
  struct Case {
    std::string response;
    std::string want;
    bool accessDenied;
  } cases[] = {
      {httpResponse("500 Internal Server Error", R"({"Error":"boom"})"), "boom", false},
      {httpResponse("500 Internal Server Error", "  oops\n"), "500 Internal Server Error: oops", false},
      {httpResponse("404 Not Found", R"({"Error":""})"), R"(404 Not Found: {"Error":""})", false},
      {httpResponse("403 Forbidden", "  denied\n"), "Access denied: denied", true},
      {httpResponse("403 Forbidden", R"({"Error":"not you"})"), "Access denied: not you", true},
  };
  for (const auto& c : cases) {
    cannedServer srv(c.response);
    LocalClient lc;
    dialTo(lc, srv.Port());
    auto st = lc.status(Background(), "");
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(As<AccessDeniedError>(st.error()) != nullptr, c.accessDenied) << c.want;
  }
}

TEST(LocalClientTest, ClosedPortGivesTheConnectError) {
  uint16_t port = (*net::ListenTCP("127.0.0.1", 0))->Port();  // closed again at once
  LocalClient lc;
  dialTo(lc, port);
  auto st = lc.status(Background(), "?x=1");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().Message().starts_with("Failed to connect to local Wyrelink daemon for /localapi/v0/status; "
                                       "not running? Error: dial tcp 127.0.0.1:"))
      << st.error().Message();
  EXPECT_NE(As<net::OpError>(st.error()), nullptr) << "the network error stays reachable";
}

TEST(LocalClientTest, ChunkedBodyAndEndedContext) {
  cannedServer srv(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "10\r\n{\"BackendState\":\r\n9\r\n\"Stopped\"\r\n1\r\n}\r\n0\r\n\r\n");
  LocalClient lc;
  dialTo(lc, srv.Port());
  auto st = lc.status(Background(), "");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ((*st)->BackendState, "Stopped");

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto ended = lc.status(ctx, "");
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Message(), "context canceled");
}

// A daemon that takes the request and never answers holds the caller only
// until the caller's context ends.
TEST(LocalClientTest, SilentDaemonEndsWithTheContext) {
  cannedServer srv("");
  LocalClient lc;
  dialTo(lc, srv.Port());
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread canceller([&, cancel = cancel] {
    srv.requested.Wait();
    cancel();
  });
  auto st = lc.status(ctx, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "context canceled");
}

TEST(LocalClientTest, BadOrHugeLengthsAreErrors) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string name;
    std::string response;
    std::string want;
  } cases[] = {
      {"length overflows", head + "Content-Length: 99999999999999999999999\r\n\r\n",
       "response body larger than 33554432 bytes"},
      {"length above the limit", head + "Content-Length: 33554433\r\n\r\n",
       "response body larger than 33554432 bytes"},
      {"empty length", head + "Content-Length: \r\n\r\n", R"(bad Content-Length "")"},
      {"negative length", head + "Content-Length: -1\r\n\r\n", R"(bad Content-Length "-1")"},
      {"chunk size overflows", head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
       "response body larger than 33554432 bytes"},
      {"chunks add up past the limit", head + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n2000000\r\n",
       "response body larger than 33554432 bytes"},
      {"chunk size garbage", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       R"(invalid chunk size line "zz")"},
      {"chunk size with trailing garbage", head + "Transfer-Encoding: chunked\r\n\r\n2x\r\n{}\r\n0\r\n\r\n",
       R"(invalid chunk size line "2x")"},
  };
  for (const auto& c : cases) {
    cannedServer srv(c.response);
    LocalClient lc;
    dialTo(lc, srv.Port());
    auto st = lc.status(Background(), "");
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().Message(), c.want) << c.name;
  }

  // A chunk extension is no garbage.
  cannedServer srv(head + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\n{}\r\n0\r\n\r\n");
  LocalClient lc;
  dialTo(lc, srv.Port());
  EXPECT_TRUE(lc.status(Background(), "").has_value());
}

}  // namespace
}  // namespace wy::client::wyrelink

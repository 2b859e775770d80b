#include "net/http1/http1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "net/http1/test_server.h"

namespace wy::net::http1 {
namespace {

using ::testing::HasSubstr;
using testing::okResponse;
using testing::scriptServer;

Options plain() {
  return {.Dial = [](const Context& ctx, std::string_view,
                     std::string_view addr) { return DialContext(ctx, addr, std::chrono::seconds(30)); },
          .TLS = nullptr};
}

TEST(ParseURLTest, Forms) {
  struct {
    std::string url, scheme, host, port, target, err;
  } cases[] = {
      {"https://logs.example/c/x?y=1", "https", "logs.example", "443", "/c/x?y=1", ""},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", "8080", "/", ""},
      {"HTTP://[::1]:99/p#frag", "http", "::1", "99", "/p", ""},
      {"http://h?q", "http", "h", "80", "/?q", ""},
      {"ftp://h/", "", "", "", "", R"(unsupported protocol scheme "ftp")"},
      {"logs.example/c", "", "", "", "", "missing protocol scheme"},
      {"http://:80/", "", "", "", "", "no Host"},
      {"http://h:99999/", "", "", "", "", "invalid port"},
      {"http://h:x/", "", "", "", "", "invalid port"},
      {"http://u:p@h/", "", "", "", "", "user information"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.url);
    if (!c.err.empty()) {
      ASSERT_FALSE(u) << c.url;
      EXPECT_THAT(u.error().Message(), HasSubstr(c.err)) << c.url;
      continue;
    }
    ASSERT_TRUE(u) << c.url << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(ClientTest, SendsOnlyTheGivenHeadersAndReadsBodies) {
  struct {
    const char* name;
    std::string response;
    int status;
    std::string body;
  } cases[] = {
      {"sized", okResponse("hello"), 200, "hello"},
      {"chunked with extension and trailer",
       "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n",
       500, "abcde"},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + okResponse("x"), 200, "x"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"to the end of the stream", "HTTP/1.0 400 Bad Request\r\nConnection: close\r\n\r\nbad batch", 400,
       "bad batch"},
  };
  for (const auto& c : cases) {
    scriptServer srv([&](const std::string&) { return c.response; });
    Client cl(plain());
    auto r = cl.Do(
        Background(),
        {"POST", srv.URL("/c/coll/id"), {{"Content-Encoding", "zstd"}, {"Orig-Content-Length", "9"}}, "body"},
        1 << 20);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->statusCode, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0], Sprintf("POST /c/coll/id HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Encoding: zstd\r\n"
                               "Orig-Content-Length: 9\r\nContent-Length: 4\r\n\r\nbody",
                               srv.Port()))
        << c.name;
  }
}

TEST(ClientTest, BodyIsCutAtTheLimitAndTheConnectionNotReused) {
  const std::string big(100, 'b');
  struct {
    const char* name;
    std::string response;
  } cases[] = {
      {"sized", okResponse(big)},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + big + "\r\n0\r\n\r\n"},
      {"to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
  };
  for (const auto& c : cases) {
    scriptServer srv([&](const std::string&) { return c.response; });
    Client cl(plain());
    for (int i = 0; i < 2; i++) {
      auto r = cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 10);
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->body, big.substr(0, 10)) << c.name;
    }
    EXPECT_EQ(cl.IdleConns(), 0u) << c.name;
    EXPECT_EQ(srv.Accepted(), 2) << c.name;

    auto over = cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 10, Overflow::kError);
    ASSERT_FALSE(over) << c.name;
    EXPECT_EQ(over.error().Message(), "response body larger than 10 bytes") << c.name;
  }
}

TEST(ClientTest, KeepsAtMostTwoIdleConnections) {
  // Three requests at once: the server answers only when all three are in,
  // so they must be on three connections.
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool hold = true;
  scriptServer srv([&](const std::string&) {
    std::unique_lock lock(mu);
    if (hold && ++waiting == 3) cv.notify_all();
    cv.wait(lock, [&] { return !hold || waiting >= 3; });
    return okResponse("ok");
  });
  Client cl(plain());
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&] { EXPECT_TRUE(cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 100)); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(srv.Accepted(), 3);
  EXPECT_EQ(cl.IdleConns(), 2u);
  {
    std::lock_guard lock(mu);
    hold = false;
  }
  // Later requests reuse the idle ones: no new connection.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 100));
  EXPECT_EQ(srv.Accepted(), 3);

  // An answer that closes its connection leaves nothing to reuse for it.
  scriptServer closing([](const std::string&) { return okResponse("bye", "Connection: close\r\n"); });
  Client c2(plain());
  ASSERT_TRUE(c2.Do(Background(), {"POST", closing.URL(), {}, "x"}, 100));
  ASSERT_TRUE(c2.Do(Background(), {"POST", closing.URL(), {}, "x"}, 100));
  EXPECT_EQ(c2.IdleConns(), 0u);
  EXPECT_EQ(closing.Accepted(), 2);
}

TEST(ClientTest, StaleIdleConnectionIsNotRetried) {
  // The server answers once, then ends the connection; the pooled
  // connection fails and the client does not send the request again.
  scriptServer srv([](const std::string&) { return okResponse("ok"); });
  Client cl(plain());
  ASSERT_TRUE(cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 100));
  ASSERT_EQ(cl.IdleConns(), 1u);
  srv.Close();
  auto r = cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST(ClientTest, ContextEndClosesAHangingExchange) {
  scriptServer srv([](const std::string&) { return std::string(); });  // never answers
  Client cl(plain());

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    srv.WaitRequests(1);
    cancel();
  });
  auto r = cl.Do(ctx, {"POST", srv.URL(), {}, "x"}, 100);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrContextCanceled)) << r.error().Message();

  auto [tctx, tcancel] = WithTimeout(Background(), std::chrono::milliseconds(100));
  r = cl.Do(tctx, {"POST", srv.URL(), {}, "x"}, 100);
  tcancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_EQ(cl.IdleConns(), 0u);
}

// A 200 whose body has no length and whose server keeps the connection
// open: with SuccessAtHead it is done at its head; otherwise the read waits
// for the end of the stream (here until the deadline).
TEST(ClientTest, SuccessAtHeadDoesNotWaitForAnEndlessBody) {
  scriptServer srv([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\npartial"); });
  for (bool atHead : {true, false}) {
    Options o = plain();
    o.SuccessAtHead = atHead;
    Client cl(o);
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(500));
    auto r = cl.Do(ctx, {"POST", srv.URL(), {}, "x"}, 100);
    cancel();
    if (atHead) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->statusCode, 200);
      EXPECT_EQ(cl.IdleConns(), 0u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
    }
  }
}

TEST(ClientTest, MalformedResponsesGiveClearErrors) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  struct {
    const char* name;
    std::string response;
    std::string err;
  } cases[] = {
      {"garbage status line", "SSH-2.0-OpenSSH\r\n\r\n", R"(malformed HTTP response "SSH-2.0-OpenSSH")"},
      {"status code not a number", "HTTP/1.1 2x0 OK\r\n\r\n", R"(malformed HTTP status code "2x0 OK")"},
      {"status code too long", "HTTP/1.1 2000 OK\r\n\r\n", "malformed HTTP response"},
      {"huge headers", head + "X: " + std::string(70 << 10, 'a') + "\r\n\r\n",
       "net/http: server response headers exceeded 65536 bytes; aborted"},
      {"header line without colon", head + "nonsense\r\n\r\n", "malformed MIME header line: nonsense"},
      {"bad length", head + "Content-Length: -1\r\n\r\n", R"(bad Content-Length "-1")"},
      {"chunk size garbage", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       R"(invalid chunk size line "zz")"},
      {"chunk size with trailing garbage", head + "Transfer-Encoding: chunked\r\n\r\n2x\r\n{}\r\n",
       R"(invalid chunk size line "2x")"},
      {"chunk without its line end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n",
       "malformed chunked encoding"},
      {"unknown transfer encoding", head + "Transfer-Encoding: gzip\r\n\r\n",
       "unsupported transfer encoding"},
      {"body shorter than its length", head + "Content-Length: 10\r\nConnection: close\r\n\r\nabc",
       "unexpected EOF"},
      {"closed mid-head", "HTTP/1.1 200 OK\r\nContent-Le", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    // Each answer is followed by the end of the connection.
    scriptServer srv([&](const std::string&) {
      return c.response.find("Connection: close") == std::string::npos ? c.response + "Connection: close"
                                                                       : c.response;
    });
    Client cl(plain());
    auto r = cl.Do(Background(), {"POST", srv.URL(), {}, "x"}, 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().Message(), HasSubstr(c.err)) << c.name;
  }
}

TEST(ClientTest, DialErrorsAndBadRequestsAreReturned) {
  Client cl(plain());
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const uint16_t port = (*l)->Port();
  l->reset();
  auto r = cl.Do(Background(), {"POST", Sprintf("http://127.0.0.1:%d/", port), {}, "x"}, 100);
  ASSERT_FALSE(r);
  ASSERT_NE(As<OpError>(r.error()), nullptr) << r.error().Message();
  EXPECT_EQ(As<OpError>(r.error())->op, "dial");

  r = cl.Do(Background(), {"POST", "https://127.0.0.1:1/", {}, "x"}, 100);
  ASSERT_FALSE(r);

  r = cl.Do(Background(), {"POST", "http://127.0.0.1:1/", {{"X", "a\r\nInjected: 1"}}, "x"}, 100);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("invalid header field"));
}

}  // namespace
}  // namespace wy::net::http1

#include "net/knhttpproxy/knhttpproxy.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "base/fmt.h"
#include "net/http1/test_server.h"

namespace wy::net::knhttpproxy {
namespace {

using types::logger::Logf;

std::string show(const std::expected<std::optional<ProxyURL>, Error>& r) {
  if (!r) return "error: " + r.error().Message();
  return *r ? (*r)->String() : "none";
}

TEST(ParseProxyURLTest, Forms) {
  struct Case {
    std::string in, want, addr;
  };
  const std::vector<Case> cases = {
      {"proxy.corp:3128", "http://proxy.corp:3128", "proxy.corp:3128"},
      {"http://proxy.corp", "http://proxy.corp", "proxy.corp:80"},
      {"HTTPS://proxy.corp", "https://proxy.corp", "proxy.corp:443"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", "127.0.0.1:1080"},
      {"socks5h://h", "socks5h://h", "h:1080"},
      {"http://[::1]:8080/", "http://[::1]:8080", "[::1]:8080"},
      {"http://al%20ice:s3cret@proxy:1", "http://al ice:xxxxx@proxy:1", "proxy:1"},
      {"a:1", "http://a:1", "a:1"},
  };
  for (const Case& tc : cases) {
    auto u = ParseProxyURL(tc.in);
    ASSERT_TRUE(u.has_value()) << tc.in << ": " << u.error().Message();
    EXPECT_EQ(u->String(), tc.want) << tc.in;
    EXPECT_EQ(u->Addr(), tc.addr) << tc.in;
  }
  EXPECT_EQ(ParseProxyURL("http://al%20ice:p%40ss@proxy:1")->password, "p@ss");

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"ftp://proxy:21", "unsupported proxy scheme \"ftp\""},
      {"http://", "missing host"},
      {"http://proxy:http", "invalid port \"http\""},
      {"proxy:70000", "invalid port \"70000\""},
      {"http://[::1", "missing ']' in host"},
      {"http://pro xy:1", "invalid character \" \" in host name"},
      {"http://a%zz@h:1", "invalid URL escape \"%zz\""},
      {"\x01\x02garbage", "invalid character \"\\x01\" in host name"},
  };
  for (const auto& [in, why] : bad) {
    auto u = ParseProxyURL(in);
    ASSERT_FALSE(u.has_value()) << in;
    EXPECT_EQ(u.error().Message(), Sprintf("invalid proxy address %q: %s", in, why));
  }
}

TEST(FromEnvConfigTest, Table) {
  struct Case {
    const char* name;
    EnvConfig cfg;
    std::string url, want;
  };
  const EnvConfig both{"http://hp:1", "http://sp:2", "", false};
  auto withNo = [&](std::string no) {
    EnvConfig c = both;
    c.noProxy = std::move(no);
    return c;
  };
  const std::vector<Case> cases = {
      {"https uses HTTPS_PROXY", both, "https://logs.example/c", "http://sp:2"},
      {"http uses HTTP_PROXY", both, "http://logs.example/c", "http://hp:1"},
      {"nothing set", {}, "https://logs.example/", "none"},
      {"loopback never", both, "https://127.0.0.1:443/", "none"},
      {"localhost never", both, "https://LocalHost/", "none"},
      {"::1 never", both, "https://[::1]/", "none"},
      {"NO_PROXY star", withNo("*"), "https://logs.example/", "none"},
      {"NO_PROXY other domain", withNo("other.example"), "https://logs.example/", "http://sp:2"},
      {"NO_PROXY domain", withNo("x.org, logs.example"), "https://logs.example/", "none"},
      {"NO_PROXY domain covers subdomains", withNo("example.com"), "https://a.b.example.com/", "none"},
      {"NO_PROXY domain is no mere suffix", withNo("ample.com"), "https://example.com/", "http://sp:2"},
      {"NO_PROXY leading dot: subdomains only", withNo(".example.com"), "https://example.com/",
       "http://sp:2"},
      {"NO_PROXY leading dot matches a subdomain", withNo(".example.com"), "https://a.example.com/", "none"},
      {"NO_PROXY star dot", withNo("*.example.com"), "https://a.example.com/", "none"},
      {"NO_PROXY port must agree", withNo("logs.example:8443"), "https://logs.example/", "http://sp:2"},
      {"NO_PROXY port agrees", withNo("logs.example:443"), "https://logs.example/", "none"},
      {"NO_PROXY CIDR", withNo("192.0.2.0/24"), "https://192.0.2.77/", "none"},
      {"NO_PROXY CIDR outside", withNo("192.0.2.0/24"), "https://192.0.3.1/", "http://sp:2"},
      {"NO_PROXY IPv6 CIDR", withNo("2001:db8::/32"), "https://[2001:db8:1::5]/", "none"},
      {"NO_PROXY IP", withNo("198.51.100.7"), "https://198.51.100.7/", "none"},
      {"NO_PROXY garbage entries are skipped", withNo(",,  ,/,[,1.2.3.4/99,::::"), "https://logs.example/",
       "http://sp:2"},
      {"garbage proxy",
       {"", "::not a proxy::", "", false},
       "https://logs.example/",
       "error: invalid proxy address \"::not a proxy::\": too many colons in host"},
      {"CGI refuses HTTP_PROXY",
       {"http://hp:1", "", "", true},
       "http://logs.example/",
       "error: refusing to use HTTP_PROXY value in CGI environment"},
      {"CGI keeps HTTPS_PROXY",
       {"http://hp:1", "http://sp:2", "", true},
       "https://logs.example/",
       "http://sp:2"},
  };
  for (const Case& tc : cases) EXPECT_EQ(show(FromEnvConfig(tc.cfg, tc.url)), tc.want) << tc.name;
}

TEST(VersionAtLeastTest, Table) {
  EXPECT_TRUE(VersionAtLeast("10.0.19045.3803", "6.3"));
  EXPECT_TRUE(VersionAtLeast("6.3.9600", "6.3"));
  EXPECT_TRUE(VersionAtLeast("6.3", "6.3"));
  EXPECT_FALSE(VersionAtLeast("6.2.9200", "6.3"));
  EXPECT_FALSE(VersionAtLeast("6.1.7601", "6.3"));
  EXPECT_FALSE(VersionAtLeast("", "6.3"));
  EXPECT_TRUE(VersionAtLeast("6.10", "6.3")) << "numbers, not text";
}

// A scripted system query: answers from a queue, or waits to be released.
struct fakeQuery {
  std::mutex mu;
  std::vector<std::expected<std::string, Error>> answers;
  std::atomic<int> calls{0};
  Event release, entered;
  bool block = false;

  SystemQuery fn() {
    return [this](std::string_view) -> std::expected<std::string, Error> {
      ++calls;
      if (block) {
        entered.Set();
        release.Wait();
      }
      std::lock_guard l(mu);
      auto a = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return a;
    };
  }
};

Error sysErr(uint32_t code) {
  return Error(std::make_shared<SystemProxyError>(Sprintf("winapi error #%d", code), code));
}

struct finderFixture {
  ManualClock clock;
  fakeQuery q;
  std::mutex logMu;
  std::vector<std::string> logs;
  EnvConfig env;
  std::unique_ptr<Finder> f;

  finderFixture() {
    f = std::make_unique<Finder>(Finder::Options{
        .query = q.fn(),
        .env = [this] { return env; },
        .clock = &clock,
        .logf = Logf([this](std::string_view format, std::span<const FmtArg> args) {
          std::lock_guard l(logMu);
          logs.push_back(Vsprintf(format, args));
        }),
    });
  }
  std::vector<std::string> Logs() {
    std::lock_guard l(logMu);
    return logs;
  }
  std::string proxy(const Context& ctx = Background()) {
    return show(f->Proxy({"https://logs.example/c/x", ctx}));
  }
};

TEST(FinderTest, SystemAnswers) {
  struct Case {
    std::string answer, want;
  };
  const std::vector<Case> cases = {
      {"a:1;b:2", "http://a:1"},
      {"https://secure:3;b:2", "https://secure:3"},
      {"", "none"},
      {"proxy.corp:8080", "http://proxy.corp:8080"},
  };
  for (const Case& tc : cases) {
    finderFixture fx;
    fx.q.answers = {tc.answer};
    EXPECT_EQ(fx.proxy(), tc.want) << tc.answer;
  }
}

TEST(FinderTest, EnvironmentFirstAndItsErrorKept) {
  finderFixture fx;
  fx.q.answers = {"sys:1"};
  fx.env.httpsProxy = "envproxy:3128";
  EXPECT_EQ(fx.proxy(), "http://envproxy:3128");
  EXPECT_EQ(fx.q.calls, 0);
  fx.env.httpsProxy = "http://bad proxy";
  EXPECT_EQ(fx.proxy(), "http://sys:1") << "the system's proxy is used when the environment's is garbage";
  fx.q.answers = {""};
  EXPECT_EQ(fx.proxy(),
            "error: invalid proxy address \"http://bad proxy\": invalid character \" \" in host name");
  fx.q.answers = {std::unexpected(sysErr(5))};
  fx.env.httpsProxy.clear();
  EXPECT_EQ(fx.proxy(), "none") << "the system's errors are not passed on";
}

TEST(FinderTest, CacheUpdatesAreLogged) {
  finderFixture fx;
  fx.q.answers = {"a:1"};
  EXPECT_EQ(fx.proxy(), "http://a:1");
  EXPECT_EQ(fx.proxy(), "http://a:1");
  fx.q.answers = {""};
  EXPECT_EQ(fx.proxy(), "none");
  EXPECT_EQ(fx.Logs(), (std::vector<std::string>{
                           "knhttpproxy: winhttp: updating cached proxy setting from <nil> to http://a:1",
                           "knhttpproxy: winhttp: updating cached proxy setting from http://a:1 to <nil>",
                       }));
}

TEST(FinderTest, QuietTimesAfterErrors) {
  struct Case {
    uint32_t code;
    Duration quiet;
    std::string wantLog;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kErrorWinHTTPAutodetectionFailed, std::chrono::seconds(10), "", "none"},
      {kErrorInvalidParameter, std::chrono::hours(1),
       "knhttpproxy: winhttp: GetProxyForURL(\"https://logs.example/c/x\"): ERROR_INVALID_PARAMETER "
       "[unexpected]",
       "none"},
      {kErrorWinHTTPUnableToDownloadScript, std::chrono::seconds(10),
       "knhttpproxy: winhttp: GetProxyForURL(\"https://logs.example/c/x\"): winapi error #12167/0x2f87",
       "none"},
  };
  for (const Case& tc : cases) {
    finderFixture fx;
    fx.q.answers = {std::unexpected(sysErr(tc.code)), "later:1"};
    fx.env.httpsProxy = "envproxy:1";
    fx.env.noProxy = "*";  // the environment has no say, so the system is asked
    EXPECT_EQ(fx.proxy(), tc.want) << tc.code;
    fx.env.noProxy.clear();
    EXPECT_EQ(fx.proxy(), "http://envproxy:1") << tc.code << ": the environment's proxy wins while quiet";
    fx.env.noProxy = "*";
    fx.clock.Advance(tc.quiet - std::chrono::milliseconds(1));
    EXPECT_EQ(fx.proxy(), "none") << tc.code;
    EXPECT_EQ(show(fx.f->SystemProxy({"https://logs.example/c/x", Background()})), "none") << tc.code;
    EXPECT_EQ(fx.q.calls, 1) << tc.code << ": the system is not asked while quiet";
    fx.clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fx.proxy(), "http://later:1") << tc.code;
    EXPECT_EQ(fx.q.calls, 2) << tc.code;
    auto logs = fx.Logs();
    if (tc.wantLog.empty()) {
      EXPECT_EQ(logs.size(), 1u) << "only the cache update";
    } else {
      ASSERT_FALSE(logs.empty());
      EXPECT_EQ(logs[0], tc.wantLog);
    }
  }
}

TEST(FinderTest, OtherErrorsAreReturnedWithoutQuiet) {
  finderFixture fx;
  fx.q.answers = {std::unexpected(sysErr(12029)), ""};
  auto r = fx.f->SystemProxy({"https://logs.example/c/x", Background()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(As<SystemProxyError>(r.error())->code, 12029u);
  EXPECT_EQ(fx.Logs(), std::vector<std::string>{
                           "knhttpproxy: winhttp: GetProxyForURL(\"https://logs.example/c/x\"): winapi error "
                           "#12029/0x2efd"});
  EXPECT_EQ(fx.proxy(), "none");
  EXPECT_EQ(fx.q.calls, 2) << "no quiet time";
}

TEST(FinderTest, TimeoutUsesTheCachedProxy) {
  finderFixture fx;
  fx.q.answers = {"cached:1"};
  EXPECT_EQ(fx.proxy(), "http://cached:1");
  fx.q.block = true;
  fx.q.answers = {"new:2"};
  std::string got;
  std::thread caller([&] { got = fx.proxy(); });
  fx.clock.WaitForTimers(1);
  fx.clock.Advance(kSystemProxyWait);
  caller.join();
  EXPECT_EQ(got, "http://cached:1");
  fx.q.entered.Wait();
  // A second caller meanwhile shares the query still running.
  std::thread second([&] { got = fx.proxy(); });
  fx.clock.WaitForTimers(1);
  EXPECT_EQ(fx.q.calls, 2);
  fx.q.release.Set();
  second.join();
  EXPECT_EQ(got, "http://new:2");
  EXPECT_EQ(fx.q.calls, 2);
  auto logs = fx.Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1],
            "knhttpproxy: winhttp: GetProxyForURL(\"https://logs.example/c/x\"): timeout; using cached proxy "
            "http://cached:1");
}

TEST(FinderTest, EndedContext) {
  finderFixture fx;
  fx.q.block = true;
  fx.q.answers = {"late:1"};
  auto [ctx, cancel] = WithCancel(Background());
  std::string got;
  std::thread caller([&] { got = fx.proxy(ctx); });
  fx.clock.WaitForTimers(1);
  cancel();
  caller.join();
  EXPECT_EQ(got, "none") << "the system's errors are not passed on";
  fx.q.release.Set();
  fx.f.reset();  // waits for the query task
  EXPECT_EQ(fx.Logs(), std::vector<std::string>{"knhttpproxy: winhttp: context canceled, ignoring "
                                                "GetProxyForURL(\"https://logs.example/c/x\") after 0s"});
}

TEST(ProxyLogfTest, TwoAtOnceThenQuiet) {
  std::vector<std::string> lines;
  Logf logf = ProxyLogf(Logf([&](std::string_view format, std::span<const FmtArg> args) {
    lines.push_back(Vsprintf(format, args));
  }));
  for (int i = 0; i < 5; ++i)
    logf("knhttpproxy: winhttp: GetProxyForURL(%q): timeout; using cached proxy %v", "u", i);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[2],
      "[RATELIMIT] format(\"knhttpproxy: winhttp: GetProxyForURL(%q): timeout; using cached proxy %v\")");
}

// A loopback HTTP proxy stand-in that answers CONNECT and then echoes.
TEST(DialConnectTest, ThroughAProxyStandIn) {
  std::string seen;
  std::mutex mu;
  auto listener = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  std::string status = "200 Connection established";
  std::thread proxy([&] {
    for (int i = 0; i < 2; ++i) {
      auto c = (*listener)->Accept();
      if (!c) return;
      std::string in;
      std::array<char, 256> buf{};
      while (in.find("\r\n\r\n") == std::string::npos) {
        auto n = (*c)->Read(buf);
        if (!n) return;
        in.append(buf.data(), *n);
      }
      {
        std::lock_guard l(mu);
        seen = in.substr(0, in.find("\r\n\r\n") + 4);
      }
      // The answer and the first tunnelled bytes in one write.
      (void)(*c)->Write("HTTP/1.1 " + status + "\r\nX: y\r\n\r\nhello");
      if (status[0] != '2') continue;
      std::array<char, 4> ping{};
      if (!ReadFull(**c, ping)) (void)(*c)->Write(std::string_view(ping.data(), 4));
      status = "407 Proxy Authentication Required";
    }
  });
  DialFunc dial = [](const Context& ctx, std::string_view network, std::string_view addr) {
    DialOptions o;
    o.network = network;
    o.timeout = std::chrono::seconds(10);
    return Dial(ctx, addr, o);
  };
  auto p = ParseProxyURL(Sprintf("http://user:pw@127.0.0.1:%d", (*listener)->Port()));
  ASSERT_TRUE(p.has_value());
  auto c = DialConnect(Background(), dial, *p, "logs.example:443");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  std::array<char, 5> hello{};
  ASSERT_FALSE(ReadFull(**c, hello));
  EXPECT_EQ(std::string_view(hello.data(), 5), "hello");
  ASSERT_TRUE((*c)->Write("ping").has_value());
  std::array<char, 4> pong{};
  ASSERT_FALSE(ReadFull(**c, pong));
  EXPECT_EQ(std::string_view(pong.data(), 4), "ping");
  {
    std::lock_guard l(mu);
    EXPECT_EQ(seen,
              "CONNECT logs.example:443 HTTP/1.1\r\nHost: logs.example:443\r\nProxy-Authorization: Basic "
              "dXNlcjpwdw==\r\n\r\n");
  }

  auto refused = DialConnect(Background(), dial, *p, "logs.example:443");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "407 Proxy Authentication Required");
  proxy.join();

  auto socks = DialConnect(Background(), dial, *ParseProxyURL("socks5://127.0.0.1:1"), "logs.example:443");
  ASSERT_FALSE(socks.has_value());
  EXPECT_EQ(socks.error().Message(), "proxyconnect tcp: unsupported proxy scheme \"socks5\" for CONNECT");
  EXPECT_FALSE(DialConnect(Background(), dial, *p, "a:1\r\nX: y").has_value());
}

// A proxy that takes the connection and never answers: cancelling the
// context ends the CONNECT exchange (and the TLS handshake of an https://
// proxy) at once, though the context has no deadline.
TEST(DialConnectTest, CancellingEndsAHandshakeWithASilentProxy) {
  auto listener = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  std::vector<std::unique_ptr<Conn>> held;
  std::thread holder([&] {
    for (int i = 0; i < 2; ++i) {
      auto c = (*listener)->Accept();
      if (!c) return;
      held.push_back(std::move(*c));
    }
  });
  DialFunc dial = [](const Context& ctx, std::string_view network, std::string_view addr) {
    DialOptions o;
    o.network = network;
    return Dial(ctx, addr, o);
  };
  for (const char* scheme : {"http", "https"}) {
    auto [ctx, cancel] = WithCancel(Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto c = DialConnect(ctx, dial, *ParseProxyURL(Sprintf("%s://127.0.0.1:%d", scheme, (*listener)->Port())),
                         "logs.example:443");
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(c.has_value()) << scheme;
    EXPECT_TRUE(Is(c.error(), ErrContextCanceled)) << scheme << ": " << c.error().Message();
    EXPECT_LT(took, std::chrono::seconds(5)) << scheme;
  }
  holder.join();
}

}  // namespace
}  // namespace wy::net::knhttpproxy

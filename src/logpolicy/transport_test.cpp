#include "logpolicy/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/fmt.h"
#include "base/testing/env_scope.h"
#include "base/testing/temp_dir.h"
#include "ipn/netaddr.h"
#include "net/dnsfallback/dnsfallback.h"
#include "net/dnsfallback/relay_standin.h"
#include "net/http1/test_server.h"
#include "tools/wyrelink-standin/standin.h"

#ifndef _WIN32
#include "net/tlsdial/openssl_linux.h"
#endif

namespace wy::logpolicy {
namespace {

using net::http1::testing::okResponse;
using net::http1::testing::scriptServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Log lines, collected.
struct logLines {
  types::logger::Logf logf() {
    return types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) {
      std::lock_guard lock(mu);
      lines.push_back(Vsprintf(f, a));
    });
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// A daemon stand-in on a port of its own.
struct daemon {
  static tools::standin::Options opts() {
    tools::standin::Options o;
    o.port = 0;
    return o;
  }
  daemon() : s(opts(), [](std::string_view) {}) { EXPECT_FALSE(s.Start(Background())); }
  tools::standin::Standin s;
};

const Error errRefused = Error::New("dial tcp: connect: connection refused");

// An environment whose direct way out is refused and that counts the
// attempts on the daemon.
TransportEnv refusedEnv(logLines& log, uint16_t daemonPort, bool gui, int* daemonTries) {
  TransportEnv env = DefaultTransportEnv();
  env.dial = [](const Context&, std::string_view, std::string_view) {
    return std::expected<std::unique_ptr<net::Conn>, Error>(std::unexpected(errRefused));
  };
  env.isWindowsGUI = [gui] { return gui; };
  env.daemon.port = daemonPort;
  env.connectDaemon = [daemonTries](const safesocket::ConnectionStrategy& s) {
    ++*daemonTries;
    return net::DialTCP("127.0.0.1", s.port);
  };
  env.logf = log.logf();
  // The bootstrap dial without relays: names only from the hosts file.
  env.bootstrapResolver = std::make_shared<net::dnscache::Resolver>();
  return env;
}

logtail::Request post(std::string url) {
  return {std::move(url), {{"Content-Encoding", "zstd"}, {"Orig-Content-Length", "300"}}, "batch"};
}

TEST(TransportTest, DirectPostSendsOnlyItsHeaders) {
  scriptServer srv([](const std::string&) { return okResponse("ok"); });
  logLines log;
  TransportEnv env = DefaultTransportEnv();
  env.logf = log.logf();
  auto t = NewLogtailTransportWith("127.0.0.1", env);
  auto r = t->Post(Background(), post(srv.URL("/c/coll/id")), 1 << 20);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0],
            Sprintf("POST /c/coll/id HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Encoding: zstd\r\n"
                    "Orig-Content-Length: 300\r\nContent-Length: 5\r\n\r\nbatch",
                    srv.Port()));
  EXPECT_TRUE(log.get().empty());
}

// The proxy of the environment carries uploads; it is a loopback stand-in
// that answers CONNECT and then the request that comes through the tunnel.
TEST(TransportTest, UploadsGoThroughTheEnvironmentsProxy) {
  scriptServer proxy([](const std::string& req) {
    if (req.starts_with("CONNECT ")) return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    return okResponse("via proxy");
  });
  // Lower case first: Windows names are one variable whatever their case.
  wy::testing::EnvScope vars({{"https_proxy", std::nullopt},
                              {"no_proxy", std::nullopt},
                              {"all_proxy", std::nullopt},
                              {"HTTPS_PROXY", Sprintf("127.0.0.1:%d", proxy.Port())},
                              {"NO_PROXY", std::nullopt},
                              {"ALL_PROXY", std::nullopt}});
  logLines log;
  TransportEnv env = DefaultTransportEnv();
  env.logf = log.logf();
  env.isWindowsGUI = [] { return false; };
  auto t = NewLogtailTransportWith("logs.example.invalid", env);
  auto r = t->Post(Background(), post("http://logs.example.invalid/c/coll/id"), 1 << 20);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, "via proxy");
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "CONNECT logs.example.invalid:80 HTTP/1.1\r\nHost: logs.example.invalid:80\r\n\r\n");
  EXPECT_THAT(reqs[1], ::testing::StartsWith("POST /c/coll/id HTTP/1.1\r\nHost: logs.example.invalid\r\n"));
  EXPECT_EQ(proxy.Accepted(), 1);
  EXPECT_TRUE(log.get().empty());
}

TEST(TransportTest, RefusedDialTunnelsThroughTheDaemon) {
  daemon d;
  scriptServer srv([](const std::string&) { return okResponse("via daemon"); });
  logLines log;
  int tries = 0;
  auto t = NewLogtailTransportWith("127.0.0.1", refusedEnv(log, d.s.Port(), true, &tries));
  for (int i = 0; i < 2; i++) {
    auto r = t->Post(Background(), post(srv.URL("/c/x")), 1 << 20);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->body, "via daemon");
  }
  // The tunnel is an ordinary connection to the client: it is kept and reused.
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(srv.Accepted(), 1);
  EXPECT_TRUE(log.get().empty());
}

TEST(TransportTest, TunnelIsOnlyForTheGUIAndTCP) {
  daemon d;
  scriptServer srv([](const std::string&) { return okResponse("x"); });
  struct {
    const char* name;
    bool gui;
    std::string network;
  } cases[] = {{"not the GUI program", false, "tcp"}, {"not TCP", true, "udp"}};
  for (const auto& c : cases) {
    logLines log;
    int tries = 0;
    auto dial = LogtailDialFunc(refusedEnv(log, d.s.Port(), c.gui, &tries));
    auto conn = dial(Background(), c.network, Sprintf("127.0.0.1:%d", srv.Port()));
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error(), errRefused) << c.name;
    EXPECT_EQ(tries, 0) << c.name;
    ASSERT_EQ(log.get().size(), 1u) << c.name;
    const std::string line = log.get()[0];
    const std::string head = Sprintf(
        "logtail: dial \"127.0.0.1:%d\" failed: dial tcp: connect: connection refused (in ", srv.Port());
    const std::string tail = "), trying bootstrap...";
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << c.name << ": " << line;
    // The time taken, in whole milliseconds: "0s", "3ms".
    const std::string took = line.substr(head.size(), line.size() - head.size() - tail.size());
    EXPECT_TRUE(took == "0s" ||
                (took.ends_with("ms") && took.find_first_not_of("0123456789") == took.size() - 2))
        << c.name << ": " << took;
  }
}

TEST(TransportTest, TunnelFailuresAreLoggedOrSilent) {
  daemon d;
  // A port nobody listens on: the stand-in answers 502.
  auto l = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const uint16_t closed = (*l)->Port();
  l->reset();
  auto noDaemon = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(noDaemon);
  const uint16_t noDaemonPort = (*noDaemon)->Port();
  noDaemon->reset();

  struct {
    const char* name;
    uint16_t daemonPort;
    std::vector<std::string> want;  // log lines, up to the duration
  } cases[] = {
      {"daemon refuses the tunnel",
       d.s.Port(),
       {"logtail: CONNECT response error from wyrelink: 502 Bad Gateway",
        Sprintf("logtail: dial \"127.0.0.1:%d\" failed: dial tcp: connect: connection refused (in", closed)}},
      {"daemon not reachable",
       noDaemonPort,
       {Sprintf("logtail: dial \"127.0.0.1:%d\" failed: dial tcp: connect: connection refused (in", closed)}},
  };
  for (const auto& c : cases) {
    logLines log;
    int tries = 0;
    auto t = NewLogtailTransportWith("127.0.0.1", refusedEnv(log, c.daemonPort, true, &tries));
    auto r = t->Post(Background(), post(Sprintf("http://127.0.0.1:%d/c/x", closed)), 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), errRefused) << c.name << ": the first error is returned";
    EXPECT_EQ(tries, 1) << c.name;
    auto lines = log.get();
    ASSERT_EQ(lines.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < lines.size(); i++) EXPECT_THAT(lines[i], HasSubstr(c.want[i])) << c.name;
  }
}

// Something that holds the daemon's port but never answers the CONNECT: the
// dial ends with the caller's deadline, says why, and tries nothing more, also
// when the context's timer fires late (a busy machine) and the connection's
// own deadline ends the wait first.
TEST(TransportTest, ASilentDaemonDoesNotStallTheDial) {
  auto silent = net::ListenTCP("127.0.0.1", 0);  // never accepts: the kernel completes the handshake
  ASSERT_TRUE(silent);
  // A clock on real time whose timers never fire: the context's timer is late.
  struct lateTimerClock final : Clock {
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void ScheduledLocked(bool) override {}
  } late;
  for (Clock* clock : {&SystemClock(), static_cast<Clock*>(&late)}) {
    const char* name = clock == &late ? "timer late" : "timer on time";
    logLines log;
    int tries = 0;
    auto dial = LogtailDialFunc(refusedEnv(log, (*silent)->Port(), true, &tries));
    auto [ctx, cancel] =
        WithDeadline(Background(), std::chrono::steady_clock::now() + std::chrono::milliseconds(300), *clock);
    auto conn = dial(ctx, "tcp", "127.0.0.1:9");
    cancel();
    ASSERT_FALSE(conn) << name;
    EXPECT_TRUE(Is(conn.error(), ErrDeadlineExceeded)) << name << ": " << conn.error().Message();
    EXPECT_EQ(tries, 1) << name;
    EXPECT_THAT(log.get(), ElementsAre(HasSubstr("logtail: CONNECT response error from wyrelink: "))) << name;
  }
}

TEST(TransportTest, BootstrapDialReachesAHostTheNameServiceCannotResolve) {
  scriptServer srv([](const std::string&) { return okResponse("via bootstrap"); });
  auto relayPort = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(relayPort);
  const uint16_t port = (*relayPort)->Port();
  net::dnsfallback::testing::relayStandIn relay("127.0.0.2", port, {{"logs.example", {"127.0.0.1"}}});
  ASSERT_NE(relay.Port(), 0);
  net::dnsfallback::Options fo;
  fo.map = net::dnsfallback::testing::relayMap({{"relay.test", "127.0.0.2", ""}});
  fo.port = port;
  fo.tls = [](std::unique_ptr<net::Conn> c,
              std::string_view) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    return c;  // the relay stand-in speaks plain HTTP
  };
  fo.logf = types::logger::Discard();
  net::dnscache::ResolverConfig rc;
  rc.Forward = [](const Context&, std::string_view host) -> std::expected<std::vector<std::string>, Error> {
    return std::unexpected(Errorf("lookup %s: no such host", host));
  };
  rc.LookupIPFallback = net::dnsfallback::LookupFunc(fo);
  rc.UseLastGood = true;

  logLines log;
  TransportEnv env = DefaultTransportEnv();
  // The direct way knows no names, as when the name service is down.
  env.dial = [](const Context& ctx, std::string_view,
                std::string_view addr) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    auto hp = net::SplitHostPort(addr);
    if (hp && !ipn::ParseIP(hp->first))
      return std::unexpected(Errorf("dial tcp: lookup %s: no such host", hp->first));
    return net::DialContext(ctx, addr, kDialTimeout);
  };
  env.isWindowsGUI = [] { return false; };
  env.logf = log.logf();
  env.bootstrapResolver = std::make_shared<net::dnscache::Resolver>(rc);
  auto t = NewLogtailTransportWith("logs.example", env);
  auto r = t->Post(Background(), post(Sprintf("http://logs.example:%d/c/x", srv.Port())), 1 << 20);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, "via bootstrap");
  EXPECT_THAT(relay.Queries(), ElementsAre("logs.example"));
  auto lines = log.get();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0],
              HasSubstr(Sprintf("logtail: dial \"logs.example:%d\" failed: dial tcp: lookup logs.example: "
                                "no such host (in ",
                                srv.Port())));
  EXPECT_EQ(lines[1], "logtail: bootstrap dial succeeded");
}

#ifndef _WIN32
TEST(TransportTest, HTTPSThroughTheTunnelChecksTheHost) {
  wy::testing::TempDir pki;
  ASSERT_EQ(std::system((std::string(WY_TESTPKI) + " " + pki.path() + " >/dev/null").c_str()), 0);
  std::ifstream caFile(pki.path() + "/ca.pem");
  std::stringstream ca;
  ca << caFile.rdbuf();

  daemon d;
  const std::string dir = pki.path();
  scriptServer srv([](const std::string&) { return okResponse("secure"); },
                   [dir](std::unique_ptr<net::Conn> c) {
                     return net::tlsdial::detail::ServerForTest(std::move(c), dir + "/server.pem",
                                                                dir + "/server.key");
                   });
  struct {
    std::string host;
    std::string err;
  } cases[] = {
      {"localhost", ""},
      // Rejected for the name alone (the authority is trusted through the
      // extra roots); the error is the system's, which does not know it.
      {"logs.example", "tls: failed to verify certificate: x509: certificate signed by unknown authority"}};
  for (const auto& c : cases) {
    logLines log;
    int tries = 0;
    TransportEnv env = refusedEnv(log, d.s.Port(), true, &tries);
    env.tls.ExtraRootsPEM = ca.str();
    auto t = NewLogtailTransportWith(c.host, env);
    auto r = t->Post(Background(), post(Sprintf("https://localhost:%d/c/x", srv.Port())), 1 << 20);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.host << ": " << r.error().Message();
      EXPECT_EQ(r->body, "secure");
    } else {
      ASSERT_FALSE(r) << c.host;
      EXPECT_THAT(r.error().Message(), HasSubstr(c.err));
    }
  }
}
#endif

// The proxy is chosen for the upload URL as configured: its scheme (so an
// http:// target follows HTTP_PROXY) and path, with the host and port dialed.
TEST(TransportTest, TheProxyIsChosenForTheUploadURL) {
  struct {
    const char* base;
    const char* addr;
    const char* want;
  } cases[] = {
      {"", "logs.example:443", "https://logs.example:443/"},
      {"https://logs.example/base", "logs.example:443", "https://logs.example:443/base"},
      {"http://logs.example:8080", "logs.example:8080", "http://logs.example:8080/"},
      {"not a url", "logs.example:443", "https://logs.example:443/"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::proxyURLFor(c.base, c.addr), c.want) << c.base;
}

}  // namespace
}  // namespace wy::logpolicy

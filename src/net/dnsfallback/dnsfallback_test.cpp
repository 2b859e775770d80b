#include "net/dnsfallback/dnsfallback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "net/dnsfallback/relay_standin.h"
#include "types/logger/log_lines.h"
#include "version/endpoints.h"

namespace wy::net::dnsfallback {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::relayMap;
using testing::RelayMode;
using testing::relayStandIn;
using types::logger::testing::logLines;

// The relays here speak plain HTTP, so these cases run where the tests
// cannot serve TLS; the TLS cases are in dnsfallback_tls_test_linux.cpp.
std::expected<std::unique_ptr<Conn>, Error> plainHTTP(std::unique_ptr<Conn> c, std::string_view) { return c; }

// A port that the relays of a test share on their different addresses.
class relayPort {
 public:
  relayPort() : l_(std::move(*ListenTCP("127.0.0.1", 0))) {}
  uint16_t port() const { return l_->Port(); }

 private:
  std::unique_ptr<Listener> l_;  // holds the port on 127.0.0.1
};

Options optionsFor(std::shared_ptr<const knotcfg::RLAYMap> m, uint16_t port, logLines& log,
                   Clock* clock = nullptr) {
  Options o;
  o.map = std::move(m);
  o.port = port;
  o.tls = plainHTTP;
  o.logf = log.logf();
  o.shuffle = [](std::vector<Candidate>&) {};
  o.clock = clock;
  return o;
}

// The example map a distributor starts from: five regions of placeholder
// relays that nothing can reach.
TEST(DNSFallbackTest, ExampleMapHasFiveRegionsOfPlaceholderRelays) {
  auto text = ReadFile(std::string(WY_EXAMPLE_ENDPOINTS_DIR) + "/bootstrap-map.json");
  ASSERT_TRUE(text) << text.error().Message();
  auto m = ParseBootstrapMap(*text);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Regions.size(), 5u);
  EXPECT_TRUE(HasRelays(*m));
  size_t nodes = 0;
  for (const auto& [id, r] : m->Regions) {
    EXPECT_EQ(r.RegionID, id);
    for (const auto& n : r.Nodes) {
      ++nodes;
      EXPECT_EQ(n.RegionID, id) << n.Name;
      EXPECT_TRUE(n.HostName.ends_with(".invalid")) << n.HostName;
      EXPECT_TRUE(n.IPv4.starts_with("192.0.2.") || n.IPv4.starts_with("198.51.100.") ||
                  n.IPv4.starts_with("203.0.113."))
          << n.IPv4;
      EXPECT_TRUE(n.IPv6.empty() || n.IPv6.starts_with("2001:db8:")) << n.IPv6;
    }
  }
  EXPECT_EQ(nodes, 7u);
}

// A build configured without relays asks none; blank text is such a map,
// and text that is not a map is an error.
TEST(DNSFallbackTest, ABuildWithoutRelaysAsksNone) {
  for (std::string_view blank : {"", " \n"}) {
    auto m = ParseBootstrapMap(blank);
    ASSERT_TRUE(m);
    EXPECT_FALSE(HasRelays(*m));
  }
  EXPECT_FALSE(ParseBootstrapMap("{\"Regions\": 3}"));
  if (!version::kBootstrapMapJSON.empty()) GTEST_SKIP() << "this build names relays";
  ASSERT_TRUE(BootstrapMap());
  EXPECT_FALSE(HasRelays(*BootstrapMap()));
  logLines log;
  Options o;
  o.logf = log.logf();
  auto r = LookupWith(Background(), "logs.invalid", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no DNS fallback options for \"logs.invalid\"");
}

TEST(DNSFallbackTest, LiteralsAreTheirOwnAnswer) {
  relayPort p;
  relayStandIn relay("127.0.0.2", p.port(), {});
  logLines log;
  const auto o = optionsFor(relayMap({{"relay.test", "127.0.0.2", ""}}), p.port(), log);
  for (auto [in, want] :
       {std::pair{"127.0.0.9", "127.0.0.9"}, {"::1", "::1"}, {"::ffff:127.0.0.1", "127.0.0.1"}}) {
    auto r = LookupWith(Background(), in, o);
    ASSERT_TRUE(r) << in;
    EXPECT_THAT(*r, ElementsAre(want)) << in;
  }
  EXPECT_TRUE(relay.Queries().empty());
  EXPECT_TRUE(log.get().empty());
}

TEST(DNSFallbackTest, AsksTheRelaysAddressForAnEscapedHost) {
  relayPort p;
  const std::string host = "odd name+&=.example";
  relayStandIn relay("127.0.0.2", p.port(), {{host, {"127.0.0.7", "::ffff:127.0.0.8", "::1"}}});
  ASSERT_NE(relay.Port(), 0);
  logLines log;
  auto r =
      LookupWith(Background(), host, optionsFor(relayMap({{"relay.test", "127.0.0.2", ""}}), p.port(), log));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(*r, ElementsAre("127.0.0.7", "127.0.0.8", "::1"));
  EXPECT_THAT(relay.Queries(), ElementsAre(host));
  // The request names the relay, though the connection went to its address.
  EXPECT_THAT(relay.HostHeaders(), ElementsAre("relay.test"));
  EXPECT_THAT(
      log.get(),
      ElementsAre(
          Sprintf("trying bootstrapDNS(\"relay.test\", \"127.0.0.2\") for %q ...", host),
          Sprintf("bootstrapDNS(\"relay.test\", \"127.0.0.2\") for %q = [127.0.0.7 127.0.0.8 ::1]", host)));
}

// A node that names its own relay port is asked there; the others on the
// common port.
TEST(DNSFallbackTest, ANodesOwnPortIsAsked) {
  relayPort common, own;
  relayStandIn relay("127.0.0.2", own.port(), {{"logs.example", {"127.0.0.5"}}});
  ASSERT_NE(relay.Port(), 0);
  logLines log;
  auto r =
      LookupWith(Background(), "logs.example",
                 optionsFor(relayMap({{"relay.test", "127.0.0.2", "", own.port()}}), common.port(), log));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(*r, ElementsAre("127.0.0.5"));
}

TEST(DNSFallbackTest, ABadRelayIsAnErrorAndTheNextIsAsked) {
  const struct {
    const char* name;
    std::optional<RelayMode> mode;  // none: nothing listens there
    const char* err;                // in the error line; empty: no error line
  } cases[] = {
      {"not JSON", RelayMode::kGarbage, "bootstrap DNS answer: "},
      {"huge", RelayMode::kHuge, "response body larger than 1048576 bytes"},
      {"non-address", RelayMode::kBadAddress, "\"not-an-ip\" is not an IP address"},
      {"status 500", RelayMode::kStatus500, "error: 500 Internal Server Error"},
      {"hangs", RelayMode::kHang, "error: context deadline exceeded"},
      {"refused", std::nullopt, "error: dial tcp 127.0.0.2:"},
      {"does not know the host", RelayMode::kTable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relayPort p;
    std::unique_ptr<relayStandIn> bad;
    if (c.mode) bad = std::make_unique<relayStandIn>("127.0.0.2", p.port(), relayStandIn::Table{}, *c.mode);
    relayStandIn good("127.0.0.3", p.port(), {{"logs.example", {"127.0.0.1", "::1"}}});
    ASSERT_NE(good.Port(), 0);
    ManualClock clock;
    logLines log;
    const auto o = optionsFor(relayMap({{"bad.test", "127.0.0.2", ""}, {"good.test", "127.0.0.3", ""}}),
                              p.port(), log, &clock);
    std::expected<Addrs, Error> r;
    std::thread lookup([&] { r = LookupWith(Background(), "logs.example", o); });
    if (c.mode == RelayMode::kHang) {
      bad->WaitRequests(1);
      clock.Advance(std::chrono::seconds(3));  // the relay's deadline
    }
    lookup.join();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_THAT(*r, ElementsAre("127.0.0.1", "::1"));
    auto lines = log.get();
    ASSERT_EQ(lines.size(), std::string(c.err).empty() ? 3u : 4u) << Sprintf("%v", lines);
    EXPECT_EQ(lines[0], "trying bootstrapDNS(\"bad.test\", \"127.0.0.2\") for \"logs.example\" ...");
    if (lines.size() == 4) {
      EXPECT_THAT(lines[1],
                  HasSubstr("bootstrapDNS(\"bad.test\", \"127.0.0.2\") for \"logs.example\" error: "));
      EXPECT_THAT(lines[1], HasSubstr(c.err));
    }
    EXPECT_EQ(lines[lines.size() - 2],
              "trying bootstrapDNS(\"good.test\", \"127.0.0.3\") for \"logs.example\" ...");
    EXPECT_EQ(lines.back(),
              "bootstrapDNS(\"good.test\", \"127.0.0.3\") for \"logs.example\" = [127.0.0.1 ::1]");
  }
}

TEST(DNSFallbackTest, RelayQueriesGoThroughTheProxy) {
  relayPort p;
  // The proxy stand-in opens the tunnel and then answers as the relay itself.
  std::vector<std::string> connects;
  std::mutex mu;
  auto proxyServer = [&](bool allow) {
    return std::make_unique<http1::testing::scriptServer>([&, allow](const std::string& req) -> std::string {
      if (!req.starts_with("CONNECT "))
        return http1::testing::okResponse(R"({"logs.example": ["127.0.0.7"]})");
      std::lock_guard lock(mu);
      connects.push_back(req.substr(0, req.find("\r\n")));
      return allow ? "HTTP/1.1 200 Connection established\r\n\r\n"
                   : "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
    });
  };
  auto refusing = proxyServer(false);
  auto allowing = proxyServer(true);
  logLines log;
  Options o =
      optionsFor(relayMap({{"one.test", "127.0.0.2", ""}, {"two.test", "127.0.0.3", ""}}), p.port(), log);
  std::vector<std::string> asked;
  o.proxy = [&](const Context&,
                std::string_view url) -> std::expected<std::optional<knhttpproxy::ProxyURL>, Error> {
    asked.emplace_back(url);
    return knhttpproxy::ParseProxyURL(
        Sprintf("http://127.0.0.1:%d", (asked.size() == 1 ? refusing : allowing)->Port()));
  };
  auto r = LookupWith(Background(), "logs.example", o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(*r, ElementsAre("127.0.0.7"));
  EXPECT_THAT(asked, ElementsAre("https://one.test/bootstrap-dns?q=logs.example",
                                 "https://two.test/bootstrap-dns?q=logs.example"));
  // The tunnel goes to the relay's address, never to its name.
  EXPECT_THAT(connects, ElementsAre(Sprintf("CONNECT 127.0.0.2:%d HTTP/1.1", p.port()),
                                    Sprintf("CONNECT 127.0.0.3:%d HTTP/1.1", p.port())));
  EXPECT_THAT(log.get()[1], HasSubstr("error: 407 Proxy Authentication Required"));
}

TEST(DNSFallbackTest, AsksAtMostSixRelaysAlternatingFamilies) {
  relayPort p;  // nothing listens on the relays' addresses: each one fails
  std::vector<testing::relayNode> nodes;
  for (int i = 2; i <= 6; ++i) nodes.push_back({Sprintf("v4-%d.test", i), Sprintf("127.0.0.%d", i), ""});
  for (int i = 0; i < 4; ++i) nodes.push_back({Sprintf("v6-%d.test", i), "", "::1"});
  logLines log;
  Options o = optionsFor(relayMap(nodes), p.port(), log);
  o.shuffle = nullptr;  // the real shuffle
  auto r = LookupWith(Background(), "logs.example", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no DNS fallback candidates remain for \"logs.example\"");
  std::vector<std::string> tried;
  for (const auto& l : log.get())
    if (l.starts_with("trying ")) tried.push_back(l);
  ASSERT_EQ(tried.size(), 6u);
  for (size_t i = 0; i < tried.size(); ++i)
    EXPECT_THAT(tried[i], HasSubstr(i % 2 == 0 ? "(\"v4-" : "(\"v6-")) << i;
}

TEST(DNSFallbackTest, NoRelaysOrAnEndedContext) {
  logLines log;
  auto r = LookupWith(Background(), "logs.example", optionsFor(relayMap({{"x.test", "bogus", ""}}), 1, log));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no DNS fallback options for \"logs.example\"");

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  r = LookupWith(ctx, "logs.example", optionsFor(relayMap({{"x.test", "127.0.0.2", ""}}), 1, log));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrContextCanceled));
  EXPECT_TRUE(log.get().empty());
}

}  // namespace
}  // namespace wy::net::dnsfallback

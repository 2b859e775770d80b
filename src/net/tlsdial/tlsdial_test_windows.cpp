// Schannel against real TLS servers: schannel_wine_test.sh starts one
// `openssl s_server -www` per test certificate, one that speaks TLS 1.3 only
// ("tls13") and a TLS 1.2 one that asks for renegotiation ("reneg"), and
// passes their ports (WY_TLS_TEST_PORTS="server=1234,wrongname=1235,...") and
// the folder of the test authority (WY_TLS_TEST_PKI). The authority is
// trusted as the built-in anchors or through the extra roots only; the Wine
// prefix's stores are left alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "net/http1/http1.h"
#include "net/tlsdial/anchors.h"
#include "net/tlsdial/schannel_windows.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/tlsdial_cases.h"
#include "net/tlsdial/verify.h"

namespace wy::net::tlsdial {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::map<std::string, std::string> ports() {
  std::map<std::string, std::string> out;
  const char* env = std::getenv("WY_TLS_TEST_PORTS");
  std::string s = env ? env : "";
  for (size_t pos = 0; pos < s.size();) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(pos, comma - pos);
    if (size_t eq = item.find('='); eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    pos = comma + 1;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SchannelTest : public testing::anchorsFixture {
 protected:
  void SetUp() override {
    // The credential form is chosen, and logged, at the first connection of
    // the process: here, before the log is captured.
    detail::TakesSCHCredentials(detail::SystemSSPI());
    anchorsFixture::SetUp();
  }
};

std::expected<http1::Response, Error> get(const Config& cfg, const std::string& port) {
  http1::Client cl(
      {.Dial = [](const Context& ctx, std::string_view,
                  std::string_view addr) { return DialContext(ctx, addr, std::chrono::seconds(10)); },
       .TLS = [cfg](std::unique_ptr<Conn> conn, std::string_view) { return Client(std::move(conn), cfg); }});
  // s_server -www answers a GET with a status page and closes.
  return cl.Do(Background(), {"GET", "https://127.0.0.1:" + port + "/", {}, ""}, 1 << 16);
}

TEST_F(SchannelTest, ChecksChainAndName) {
  // Copied: changing the environment may move what getenv pointed to.
  const auto pki = Getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which starts the servers";
  auto p = ports();
  ASSERT_FALSE(Setenv("WY_DEBUG_TLS_DIAL", "1"));
  for (const auto& c : testing::kTLSCases) {
    ASSERT_TRUE(p.count(c.cert)) << c.cert;
    const std::string anchor = *c.anchor ? readFile(*pki + "/" + c.anchor + ".pem") : "";
    ASSERT_EQ(anchor.empty(), *c.anchor == 0) << c.name;
    testing::SetAnchorsForTest(anchor);
    const uint64_t before = FallbackSuccesses();
    auto r = get(ConfigFor(c.serverName), p[c.cert]);
    const std::string host = detail::VerifyHost(c.serverName);
    EXPECT_THAT(log->Lines(),
                ElementsAre(Sprintf("tlsdial(sys %q): x509: certificate signed by unknown authority", host),
                            AllOf(HasSubstr(Sprintf("tlsdial(bake %q): ", host)), HasSubstr(c.bake))))
        << c.name;
    if (*c.err == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->statusCode, 200) << c.name;
      EXPECT_THAT(r->body, HasSubstr("s_server")) << c.name;
      EXPECT_EQ(FallbackSuccesses(), before + 1) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // The system's reason, as it stands.
      EXPECT_EQ(r.error().Message(), std::string("tls: failed to verify certificate: ") + c.err) << c.name;
      EXPECT_TRUE(Is(r.error(), ErrUnknownAuthority)) << c.name;
      EXPECT_EQ(FallbackSuccesses(), before) << c.name;
    }
  }
}

TEST_F(SchannelTest, ExtraRootsAreTrustedBesideTheShippedAnchorsAndDebugLinesAreOff) {
  const char* pki = std::getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which starts the servers";
  const uint64_t before = FallbackSuccesses();
  auto r = get({"127.0.0.1", readFile(std::string(pki) + "/ca.pem")}, ports()["server"]);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(FallbackSuccesses(), before + 1);
  EXPECT_THAT(log->Lines(), IsEmpty());
}

// The protocol the server saw, as its status page names it ("TLSv1.3").
std::string protocolOf(const std::string& page) {
  constexpr std::string_view kLabel = "Protocol  : ";
  const size_t at = page.find(kLabel);
  if (at == std::string::npos) return "";
  const size_t from = at + kLabel.size();
  return page.substr(from, page.find_first_of("\r\n", from) - from);
}

// TLS 1.3 where the system offers it. Wine's Schannel takes SCH_CREDENTIALS
// but speaks TLS 1.2 at most: there the server that wants TLS 1.3 only is
// refused in the handshake, as it must be.
TEST_F(SchannelTest, SpeaksTLS13WhereTheSystemOffersIt) {
  const auto pki = Getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which starts the servers";
  auto p = ports();
  const Config cfg{"127.0.0.1", readFile(*pki + "/ca.pem")};
  auto r = get(cfg, p["server"]);
  ASSERT_TRUE(r) << r.error().Message();
  const std::string proto = protocolOf(r->body);
  std::printf("negotiated with a server of TLS 1.2 and 1.3: %s\n", proto.c_str());
  ASSERT_THAT(proto, ::testing::AnyOf("TLSv1.2", "TLSv1.3"));
  if (!detail::TakesSCHCredentials(detail::SystemSSPI())) {
    EXPECT_EQ(proto, "TLSv1.2");
  }
  auto only13 = get(cfg, p["tls13"]);
  if (proto == "TLSv1.3") {
    ASSERT_TRUE(only13) << only13.error().Message();
    EXPECT_EQ(protocolOf(only13->body), "TLSv1.3");
  } else {
    ASSERT_FALSE(only13);
    std::printf("a server of TLS 1.3 alone: %s\n", only13.error().Message().c_str());
    EXPECT_THAT(only13.error().Message(), ::testing::StartsWith("tls: handshake: "));
  }
}

// Under TLS 1.2 a server's request for a new handshake stays refused: its
// certificate would go unchecked.
TEST_F(SchannelTest, RenegotiationUnderTLS12IsRefused) {
  const auto pki = Getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which starts the servers";
  auto tcp = DialContext(Background(), "127.0.0.1:" + ports()["reneg"], std::chrono::seconds(10));
  ASSERT_TRUE(tcp) << tcp.error().Message();
  auto c = Client(std::move(*tcp), {"127.0.0.1", readFile(*pki + "/ca.pem")});
  ASSERT_TRUE(c) << c.error().Message();
  // The server asks once it has seen the handshake through; the time limit
  // only keeps a broken setup from hanging the test.
  (*c)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  char buf[64];
  auto n = (*c)->Read(buf);
  ASSERT_FALSE(n) << "read " << *n << " bytes";
  EXPECT_EQ(n.error().Message(), "tls: renegotiation is not supported");
}

TEST_F(SchannelTest, ExampleAnchorsParse) {
  const char* pki = std::getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which passes the example folder";
  const std::string pem = readFile(std::string(pki) + "/trust-anchors.pem");
  auto names = detail::CommonNames(pem);
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAreArray(testing::kAnchorNames));
  auto bogus = detail::CommonNames(
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().Message(), "bogus PEM");
}

}  // namespace
}  // namespace wy::net::tlsdial

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/stdlog.h"
#include "net/http1/http1.h"
#include "net/http1/test_server.h"
#include "net/tlsdial/anchors.h"
#include "net/tlsdial/openssl_linux.h"
#include "net/tlsdial/test_pki.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/tlsdial_cases.h"
#include "net/tlsdial/verify.h"

namespace wy::net::tlsdial {
namespace {

using http1::testing::okResponse;
using http1::testing::scriptServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing::pkiDir;
using testing::readFile;

std::unique_ptr<scriptServer> tlsServer(const std::string& cert) {
  const std::string dir = pkiDir();
  return std::make_unique<scriptServer>(
      [](const std::string&) { return okResponse("over tls"); },
      [dir, cert](std::unique_ptr<Conn> c) {
        return detail::ServerForTest(std::move(c), dir + "/" + cert + ".pem", dir + "/" + cert + ".key");
      });
}

http1::Client clientWith(Config cfg) {
  return http1::Client(
      {.Dial = [](const Context& ctx, std::string_view,
                  std::string_view addr) { return DialContext(ctx, addr, std::chrono::seconds(30)); },
       .TLS = [cfg](std::unique_ptr<Conn> c, std::string_view) { return Client(std::move(c), cfg); }});
}

class TLSDialTest : public testing::anchorsFixture {};

TEST_F(TLSDialTest, ChecksChainAndName) {
  ASSERT_FALSE(Setenv("WY_DEBUG_TLS_DIAL", "1"));
  for (const auto& c : testing::kTLSCases) {
    const std::string anchor = *c.anchor ? readFile(pkiDir() + "/" + c.anchor + ".pem") : "";
    ASSERT_EQ(anchor.empty(), *c.anchor == 0) << c.name;
    testing::SetAnchorsForTest(anchor);
    auto srv = tlsServer(c.cert);
    auto cl = clientWith(ConfigFor(c.serverName));
    const uint64_t before = FallbackSuccesses();
    auto r = cl.Do(Background(), {"GET", Sprintf("https://127.0.0.1:%d/", srv->Port()), {}, ""}, 1 << 10);
    const std::string host = detail::VerifyHost(c.serverName);
    EXPECT_THAT(log->Lines(),
                ElementsAre(Sprintf("tlsdial(sys %q): x509: certificate signed by unknown authority", host),
                            AllOf(HasSubstr(Sprintf("tlsdial(bake %q): ", host)), HasSubstr(c.bake))))
        << c.name;
    if (*c.err == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->body, "over tls") << c.name;
      // The connection is kept and used again.
      ASSERT_TRUE(
          cl.Do(Background(), {"GET", Sprintf("https://127.0.0.1:%d/", srv->Port()), {}, ""}, 1 << 10));
      EXPECT_EQ(srv->Accepted(), 1) << c.name;
      EXPECT_EQ(FallbackSuccesses(), before + 1) << c.name;
      log->Lines();
    } else {
      ASSERT_FALSE(r) << c.name;
      // The system's reason, as it stands.
      EXPECT_EQ(r.error().Message(), std::string("tls: failed to verify certificate: ") + c.err) << c.name;
      EXPECT_TRUE(Is(r.error(), ErrUnknownAuthority)) << c.name;
      EXPECT_TRUE(srv->Requests().empty()) << c.name << ": nothing may be sent to a rejected server";
      EXPECT_EQ(FallbackSuccesses(), before) << c.name;
    }
  }
}

TEST_F(TLSDialTest, ExtraRootsAreTrustedBesideTheShippedAnchorsAndDebugLinesAreOff) {
  const std::string ca = readFile(pkiDir() + "/ca.pem");
  auto srv = tlsServer("server");
  const uint64_t before = FallbackSuccesses();
  auto r = clientWith({"127.0.0.1", ca})
               .Do(Background(), {"GET", Sprintf("https://127.0.0.1:%d/", srv->Port()), {}, ""}, 1 << 10);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(FallbackSuccesses(), before + 1);
  EXPECT_THAT(log->Lines(), IsEmpty());
}

TEST_F(TLSDialTest, ExampleAnchorsParse) {
  const std::string pem = readFile(std::string(WY_EXAMPLE_ENDPOINTS_DIR) + "/trust-anchors.pem");
  auto names = detail::CommonNames(pem);
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAreArray(testing::kAnchorNames));
  // The pool made of the build's own anchors serves a handshake: the system's verdict stands.
  // The pool made of them serves a handshake: the system's verdict stands.
  auto srv = tlsServer("server");
  auto c = DialContext(Background(), Sprintf("127.0.0.1:%d", srv->Port()), std::chrono::seconds(5));
  ASSERT_TRUE(c);
  auto t = Client(std::move(*c), ConfigFor("127.0.0.1"));
  ASSERT_FALSE(t);
  EXPECT_TRUE(Is(t.error(), ErrUnknownAuthority)) << t.error().Message();
}

TEST_F(TLSDialTest, BogusAnchorStopsTheProcess) {
  EXPECT_THAT(detail::CommonNames("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n")
                  .error()
                  .Message(),
              "bogus PEM");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors are read before the handshake: a listener that never
  // accepts serves, and no thread runs beside the dying one.
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  EXPECT_EXIT(
      {
        stdlog::SetOutput(nullptr);
        testing::SetAnchorsForTest("not a certificate");
        auto c = DialContext(Background(), Sprintf("127.0.0.1:%d", (*l)->Port()), std::chrono::seconds(5));
        if (c) (void)Client(std::move(*c), ConfigFor("127.0.0.1"));
      },
      ::testing::ExitedWithCode(1), "bogus PEM");
}

TEST(TLSDialConfigTest, ConfigForSetsTheNameAndKeepsTheRest) {
  Config c = ConfigFor("logs.example", {"other.example", "PEM"});
  EXPECT_EQ(c.ServerName, "logs.example");
  EXPECT_EQ(c.ExtraRootsPEM, "PEM");
  EXPECT_EQ(detail::VerifyHost("logs.example:443"), "logs.example");
  EXPECT_EQ(detail::VerifyHost("[::1]:443"), "::1");
  EXPECT_EQ(detail::VerifyHost("::1"), "::1");
  EXPECT_EQ(detail::VerifyHost("logs.example"), "logs.example");
}

TEST_F(TLSDialTest, BadExtraRootsAndMissingNameAreErrors) {
  auto srv = tlsServer("server");
  for (Config cfg : {Config{"127.0.0.1", "not a certificate"}, Config{"", ""}}) {
    auto c = DialContext(Background(), Sprintf("127.0.0.1:%d", srv->Port()), std::chrono::seconds(5));
    ASSERT_TRUE(c);
    auto t = Client(std::move(*c), cfg);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error().Message(), HasSubstr("tlsdial: no ")) << cfg.ServerName;
  }
}

TEST_F(TLSDialTest, HandshakeWithASilentServerEndsWithTheContext) {
  // A plain TCP server that never answers the client's hello.
  scriptServer silent([](const std::string&) { return std::string(); });
  auto cl = clientWith({"127.0.0.1", ""});
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(200));
  auto r = cl.Do(ctx, {"GET", Sprintf("https://127.0.0.1:%d/", silent.Port()), {}, ""}, 1 << 10);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
}

TEST_F(TLSDialTest, NotTLSIsAHandshakeError) {
  // A plain HTTP server answers the client hello with an error page.
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  std::thread srv([&] {
    auto c = (*l)->Accept();
    if (c) (void)(*c)->Write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
  });
  auto c = DialContext(Background(), Sprintf("127.0.0.1:%d", (*l)->Port()), std::chrono::seconds(5));
  ASSERT_TRUE(c);
  auto t = Client(std::move(*c), {"127.0.0.1", ""});
  srv.join();
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error().Message(), HasSubstr("tls: handshake: "));
}

}  // namespace
}  // namespace wy::net::tlsdial

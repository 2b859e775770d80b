#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "net/http1/http1.h"
#include "net/http1/test_server.h"
#include "net/tlsdial/openssl_linux.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/tlsdial_cases.h"

namespace wy::net::tlsdial {
namespace {

using http1::testing::okResponse;
using http1::testing::scriptServer;
using ::testing::HasSubstr;

// The test authority's files, made once per run.
const std::string& pkiDir() {
  static wy::testing::TempDir dir;
  static const std::string path = dir.path();
  static const bool made = std::system((std::string(WY_TESTPKI) + " " + path + " >/dev/null").c_str()) == 0;
  EXPECT_TRUE(made) << "make-test-pki failed (is openssl installed?)";
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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

TEST(TLSDialTest, ChecksChainAndName) {
  const std::string ca = readFile(pkiDir() + "/ca.pem");
  ASSERT_FALSE(ca.empty());
  for (const auto& c : testing::kTLSCases) {
    auto srv = tlsServer(c.cert);
    auto cl = clientWith({c.serverName, c.extraRoots ? ca : ""});
    auto r = cl.Do(Background(), {"GET", Sprintf("https://127.0.0.1:%d/", srv->Port()), {}, ""}, 1 << 10);
    if (*c.err == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->body, "over tls") << c.name;
      // The connection is kept and used again.
      ASSERT_TRUE(
          cl.Do(Background(), {"GET", Sprintf("https://127.0.0.1:%d/", srv->Port()), {}, ""}, 1 << 10));
      EXPECT_EQ(srv->Accepted(), 1) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().Message(), HasSubstr("tls: failed to verify certificate: ")) << c.name;
      EXPECT_THAT(r.error().Message(), HasSubstr(c.err)) << c.name;
      EXPECT_TRUE(srv->Requests().empty()) << c.name << ": nothing may be sent to a rejected server";
    }
  }
}

TEST(TLSDialTest, BadExtraRootsAndMissingNameAreErrors) {
  auto srv = tlsServer("server");
  for (Config cfg : {Config{"127.0.0.1", "not a certificate"}, Config{"", ""}}) {
    auto c = DialContext(Background(), Sprintf("127.0.0.1:%d", srv->Port()), std::chrono::seconds(5));
    ASSERT_TRUE(c);
    auto t = Client(std::move(*c), cfg);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error().Message(), HasSubstr("tlsdial: no ")) << cfg.ServerName;
  }
}

TEST(TLSDialTest, HandshakeWithASilentServerEndsWithTheContext) {
  // A plain TCP server that never answers the client's hello.
  scriptServer silent([](const std::string&) { return std::string(); });
  auto cl = clientWith({"127.0.0.1", ""});
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(200));
  auto r = cl.Do(ctx, {"GET", Sprintf("https://127.0.0.1:%d/", silent.Port()), {}, ""}, 1 << 10);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
}

TEST(TLSDialTest, NotTLSIsAHandshakeError) {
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

// Schannel against real TLS servers: schannel_wine_test.sh starts one
// `openssl s_server -www` per test certificate and passes their ports
// (WY_TLS_TEST_PORTS="server=1234,wrongname=1235,...") and the folder of the
// test authority (WY_TLS_TEST_PKI). The authority is trusted through the
// extra roots only; the Wine prefix's stores are left alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fmt.h"
#include "net/http1/http1.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/tlsdial_cases.h"

namespace wy::net::tlsdial {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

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

TEST(SchannelTest, ChecksChainAndName) {
  const char* pki = std::getenv("WY_TLS_TEST_PKI");
  if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which starts the servers";
  const std::string ca = readFile(std::string(pki) + "/ca.pem");
  ASSERT_FALSE(ca.empty());
  auto p = ports();
  for (const auto& c : testing::kTLSCases) {
    ASSERT_TRUE(p.count(c.cert)) << c.cert;
    Config cfg{c.serverName, c.extraRoots ? ca : ""};
    http1::Client cl(
        {.Dial = [](const Context& ctx, std::string_view,
                    std::string_view addr) { return DialContext(ctx, addr, std::chrono::seconds(10)); },
         .TLS = [cfg](std::unique_ptr<Conn> conn,
                      std::string_view) { return Client(std::move(conn), cfg); }});
    // s_server -www answers a GET with a status page and closes.
    auto r = cl.Do(Background(), {"GET", "https://127.0.0.1:" + p[c.cert] + "/", {}, ""}, 1 << 16);
    if (*c.err == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->statusCode, 200) << c.name;
      EXPECT_THAT(r->body, HasSubstr("s_server")) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().Message(), StartsWith("tls: failed to verify certificate: ")) << c.name;
      EXPECT_THAT(r.error().Message(), HasSubstr(c.err)) << c.name;
    }
  }
}

}  // namespace
}  // namespace wy::net::tlsdial

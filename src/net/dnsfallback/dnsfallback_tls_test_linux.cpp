#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/dnsfallback/dnsfallback.h"
#include "net/dnsfallback/relay_standin.h"
#include "net/tlsdial/openssl_linux.h"
#include "net/tlsdial/test_pki.h"
#include "types/logger/log_lines.h"

namespace wy::net::dnsfallback {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::relayStandIn;
using tlsdial::testing::pkiDir;
using tlsdial::testing::readFile;
using types::logger::testing::logLines;

relayStandIn::Wrap tlsWith(const std::string& cert) {
  const std::string dir = pkiDir();
  return [dir, cert](std::unique_ptr<Conn> c) {
    return tlsdial::detail::ServerForTest(std::move(c), dir + "/" + cert + ".pem", dir + "/" + cert + ".key");
  };
}

// Relays are checked for their host name: one whose certificate names
// another host is skipped like any failing relay, and nothing is asked of it.
TEST(DNSFallbackTLSTest, RelaysAreCheckedForTheirHostName) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const uint16_t port = (*l)->Port();
  relayStandIn wrong("127.0.0.2", port, {{"logs.example", {"127.0.0.9"}}}, testing::RelayMode::kTable,
                     tlsWith("wrongname"));
  relayStandIn right("127.0.0.3", port, {{"logs.example", {"127.0.0.1"}}}, testing::RelayMode::kTable,
                     tlsWith("server"));
  ASSERT_NE(wrong.Port(), 0);
  ASSERT_NE(right.Port(), 0);

  logLines log;
  Options o;
  // Both relays carry a name the test certificates hold.
  o.map = testing::relayMap({{"logs.test", "127.0.0.2", ""}, {"logs.test", "127.0.0.3", ""}});
  o.port = port;
  o.extraRootsPEM = readFile(pkiDir() + "/ca.pem");
  o.logf = log.logf();
  o.shuffle = [](std::vector<Candidate>&) {};
  auto r = LookupWith(Background(), "logs.example", o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(*r, ElementsAre("127.0.0.1"));
  auto lines = log.get();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[1], HasSubstr("bootstrapDNS(\"logs.test\", \"127.0.0.2\") for \"logs.example\" error: "
                                  "tls: failed to verify certificate: "));
  EXPECT_TRUE(wrong.Queries().empty());
  EXPECT_THAT(right.HostHeaders(), ElementsAre("logs.test"));

  // Without the test authority, no relay is trusted.
  o.extraRootsPEM.clear();
  r = LookupWith(Background(), "logs.example", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no DNS fallback candidates remain for \"logs.example\"");
}

}  // namespace
}  // namespace wy::net::dnsfallback

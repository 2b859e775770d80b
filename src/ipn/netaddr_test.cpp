/*
 * Pins which address and prefix texts are accepted and how the accepted ones are spelled.
 */
#include "ipn/netaddr.h"

#include <gtest/gtest.h>

namespace wy::ipn {
namespace {

TEST(NetaddrTest, CanonicalAddresses) {
  // Each row holds an input and its canonical text, or nullptr when it must be refused. Of two
  // equally long zero runs the first is shortened, a single zero group stays "0", and "::"
  // standing for no group is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"100.64.0.1", "100.64.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"FD7A:115C:A1E0::1", "fd7a:115c:a1e0::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"0:0:0:0:0:ffff:0102:0304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"001.2.3.4", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4%eth0", nullptr},
      {"fe80::1%", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"12345::", nullptr},
      {":1", nullptr},
      {"", nullptr},
      {"host.example", nullptr},
  };
  for (auto [in, want] : cases) {
    auto got = ParseIP(in);
    if (want) {
      // The fallback text makes a wrongly refused input fail with a readable message.
      EXPECT_EQ(got.value_or("<none>"), want) << in;
    } else {
      EXPECT_FALSE(got) << in << " gave " << *got;
    }
  }
}

TEST(NetaddrTest, Prefixes) {
  EXPECT_EQ(ParsePrefix("10.1.2.3/8"), "10.1.2.3/8") << "not masked";
  EXPECT_EQ(ParsePrefix("::/0"), "::/0");
  EXPECT_EQ(ParsePrefix("FD00::/128"), "fd00::/128");
  // In order: too many bits for IPv4, no slash, no bits, a leading zero, a zone, and too many bits
  // for IPv6.
  for (const char* bad :
       {"10.0.0.0/33", "10.0.0.0", "10.0.0.0/", "10.0.0.0/08", "fe80::%eth0/64", "::/129"}) {
    EXPECT_FALSE(ParsePrefix(bad)) << bad;
  }
}

}  // namespace
}  // namespace wy::ipn

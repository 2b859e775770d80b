#include "types/knotcfg/knotcfg.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <string>

namespace wy::knotcfg {
namespace {

template <class T>
std::string Encode(const T& v) {
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, v);
  return out;
}

TEST(Knotcfg, SanitizeHostname) {
  struct Case {
    std::string in, want;
  };
  const std::string long70 = "A" + std::string(61, 'b') + "c_defghi";  // 70 bytes
  const Case cases[] = {
      {"My_Laptop.local", "my-laptop"},
      {"--box--", "box"},
      {long70, "a" + std::string(61, 'b') + "c"},  // only the first 63 bytes count
      {"web01.lan", "web01"},
      {"host.localdomain", "host"},
      {"host.lan.local", "host"},        // .local first, then .lan
      {"host.local.lan", "host-local"},  // .local is looked for before .lan is gone
      {"host.LOCAL", "host-local"},
      {"Zoë's iPad", "zos-ipad"},
      {"R&D <lab> box", "rd-lab-box"},
      {"a@b c.d_e", "a-b-c-d-e"},
      {"...", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeHostname(c.in), c.want) << c.in;
}

TEST(Knotcfg, TrimSuffix) {
  struct Case {
    std::string name, suffix, want;
  };
  const Case cases[] = {
      {"foo.example.ts.net.", "example.ts.net", "foo"},
      {"foo.example.ts.net", ".example.ts.net.", "foo"},
      {"foo.bar.example.ts.net.", "example.ts.net", "foo.bar"},
      {"fooexample.ts.net.", "example.ts.net", "fooexample.ts.net"},  // not at a label boundary
      {"example.ts.net.", "example.ts.net", "example.ts.net"},
      {"foo.other.net.", "example.ts.net", "foo.other.net"},
      {"foo.", "", "foo"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSuffix(c.name, c.suffix), c.want) << c.name << " " << c.suffix;
}

TEST(Knotcfg, DisplayNames) {
  key::Raw32 raw{};
  raw[0] = 0xab;
  auto node = [&](std::string name, std::optional<std::string> host) {
    Node n;
    n.Name = std::move(name);
    n.Key = key::NodePublic::FromRaw32(raw);
    if (host) {
      Hostinfo hi;
      hi.Hostname = *host;
      n.Hostinfo = View<Hostinfo>(hi);
    }
    n.InitDisplayNames("net.example");
    return n;
  };
  Node n = node("db.net.example.", "My_Laptop.local");
  EXPECT_EQ(n.ComputedName, "db");
  EXPECT_EQ(n.ComputedNameWithHost, "db (my-laptop)");
  EXPECT_EQ(n.DisplayName(true), "db (my-laptop)");
  EXPECT_EQ(n.DisplayName(false), "db");

  n = node("DB.net.example.", "db");  // the same name ignoring case: no host part
  EXPECT_EQ(n.ComputedNameWithHost, "DB");

  n = node("", "Printer");
  EXPECT_EQ(n.ComputedName, "printer");
  EXPECT_EQ(n.ComputedNameWithHost, "printer");

  for (auto host : {std::optional<std::string>(), std::optional<std::string>("")}) {
    n = node("", host);
    EXPECT_EQ(n.ComputedName, n.Key.MarshalText());
    EXPECT_EQ(n.ComputedNameWithHost, n.Key.MarshalText());
  }
}

TEST(Knotcfg, MachineStatus) {
  for (int i = -1; i < 6; i++) {
    const auto s = static_cast<MachineStatus>(i);
    auto back = ParseMachineStatus(String(s));
    ASSERT_TRUE(back.has_value()) << String(s);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(String(MachineStatus::MachineAuthorized), "machine-authorized");
  EXPECT_EQ(String(static_cast<MachineStatus>(7)), "machine-unknown(7)");
  MachineStatus ms{};
  const Error err = types::jsonx::DecodeText("\"authorized\"", ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unknown MachineStatus \"authorized\"");
  EXPECT_TRUE(types::jsonx::DecodeText("\"machine-unknown(x)\"", ms));
  EXPECT_TRUE(types::jsonx::DecodeText("2", ms));
}

TEST(Knotcfg, Times) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2026-12-15T03:38:44.123456789Z", "2026-12-15T03:38:44.123456789Z"},
      {"2026-12-15T03:38:44.500Z", "2026-12-15T03:38:44.5Z"},
      {"2026-12-15T03:38:44.000Z", "2026-12-15T03:38:44Z"},
      {"2024-02-29T23:59:59+05:30", "2024-02-29T23:59:59+05:30"},
      {"1969-12-31T23:59:59.1-08:00", "1969-12-31T23:59:59.1-08:00"},
  };
  for (const Case& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->String(), c.out);
  }
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(Time::FromUnix(0).String(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(*Time::Parse("2024-02-29T18:29:59-00:00"), *Time::Parse("2024-02-29T23:59:59+05:30"));
  for (std::string_view bad : {"", "2023-02-29T00:00:00Z", "2026-12-15 03:38:44Z", "2026-12-15T03:38:44",
                               "2026-12-15T03:38:44.Z", "2026-13-01T00:00:00Z", "2026-12-15T03:38:44Zx"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
}

TEST(Knotcfg, RecordForms) {
  // Empty records: what is always written and what is left out.
  EXPECT_EQ(Encode(Hostinfo{}), "{}");
  EXPECT_EQ(Encode(NetInfo{}),
            R"({"MappingVariesByDestIP":null,"HairPinning":null,"WorkingIPv6":null,"OSHasIPv6":null,)"
            R"("WorkingUDP":null,"WorkingICMPv4":null,"UPnP":null,"PMP":null,"PCP":null,"PreferredRLAY":0})");
  EXPECT_EQ(Encode(DNSConfig{}), R"({"ExitNodeFilteredSet":null})");
  EXPECT_EQ(Encode(Oauth2Token{}), R"({"access_token":"","expiry":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(Encode(RLAYMap{}), R"({"Regions":null})");

  // Roles is always [] and ignored when read.
  UserProfile up;
  ASSERT_FALSE(types::jsonx::DecodeText(
      R"({"ID":10,"LoginName":"a@b","DisplayName":"A <b>","ProfilePicURL":"","Roles":["admin"],"X":1})", up));
  EXPECT_EQ(Encode(up),
            R"({"ID":10,"LoginName":"a@b","DisplayName":"A \u003cb\u003e","ProfilePicURL":"","Roles":[]})");

  Node n;
  ASSERT_FALSE(types::jsonx::DecodeText("{}", n));
  EXPECT_EQ(Encode(n),
            R"({"ID":0,"StableID":"","Name":"","User":0,"Key":"nodekey:)" + std::string(64, '0') +
                R"(","KeyExpiry":"0001-01-01T00:00:00Z","Machine":"mkey:)" + std::string(64, '0') +
                R"(","DiscoKey":"discokey:)" + std::string(64, '0') +
                R"(","Addresses":null,"AllowedIPs":null,"Hostinfo":null,"Created":"0001-01-01T00:00:00Z"})");
}

template <class T>
std::string RoundTrip(std::string_view json) {
  T v;
  if (Error err = types::jsonx::DecodeText(json, v)) return err.Message();
  return Encode(v);
}

// Every field set, in the daemon's key order: decoding and encoding again
// gives the same bytes, so no key is lost, renamed, reordered or re-spelled.
TEST(Knotcfg, DaemonFormsRoundTrip) {
  const std::string hex(64, 'a');
  const std::string netInfo =
      R"({"MappingVariesByDestIP":false,"HairPinning":null,"WorkingIPv6":true,"OSHasIPv6":true,)"
      R"("WorkingUDP":true,"WorkingICMPv4":false,"HavePortMap":true,"UPnP":false,"PMP":null,"PCP":true,)"
      R"("PreferredRLAY":2,"LinkType":"wifi","RLAYLatency":{"1-v4":0.0125,"2-v6":0.25}})";
  const std::string hostinfo =
      R"({"IPNVersion":"1.2.3","FrontendLogID":"f","BackendLogID":"b","OS":"windows","OSVersion":"10.0",)"
      R"("Desktop":true,"Package":"msi","DeviceModel":"m","Hostname":"host","ShieldsUp":true,"ShareeNode":true,)"
      R"("GoArch":"amd64","GoVersion":"go1.21","RoutableIPs":["10.0.0.0/8"],"RequestTags":["tag:a"],)"
      R"("Services":[{"Proto":"tcp","Port":22,"Description":"ssh"},{"Proto":"udp","Port":53}],"NetInfo":)" +
      netInfo +
      R"(,"sshHostKeys":["ssh-ed25519 AAAA"],"Cloud":false,"Userspace":true,"UserspaceRouter":false})";
  const std::string node =
      R"({"ID":7,"StableID":"n7","Name":"h.example.","User":3,"Sharer":4,"Key":"nodekey:)" + hex +
      R"(","KeyExpiry":"2030-01-02T03:04:05.5Z","KeySignature":"AQID","Machine":"mkey:)" + hex +
      R"(","DiscoKey":"discokey:)" + hex +
      R"(","Addresses":["100.64.0.7/32"],"AllowedIPs":["100.64.0.7/32","0.0.0.0/0"],)"
      R"("Endpoints":["192.0.2.1:41641"],"RLAY":"127.3.3.40:1","Hostinfo":)" +
      hostinfo +
      R"(,"Created":"2024-05-06T07:08:09+02:00","Tags":["tag:a"],"PrimaryRoutes":["10.0.0.0/8"],)"
      R"("LastSeen":"2024-05-06T07:08:10Z","Online":false,"KeepAlive":true,"MachineAuthorized":true,)"
      R"j("Capabilities":["cap"],"ComputedName":"h","ComputedNameWithHost":"h (host)"})j";
  const std::string dns =
      R"({"Resolvers":[{"Addr":"192.0.2.53"}],"FallbackResolvers":[{"Addr":"https://dns.test/q",)"
      R"("BootstrapResolution":["192.0.2.9"]}],"Routes":{"corp.example.":[{"Addr":"10.0.0.53"}]},)"
      R"("Domains":["a.example"],"CertDomains":["h.a.example"],"Proxied":true,"PerDomain":true,)"
      R"("Nameservers":["100.100.100.100"],"ExtraRecords":[{"Name":"x.","Type":"AAAA","Value":"fd7a::1"},)"
      R"({"Name":"y.","Value":"100.64.0.2"}],"ExitNodeFilteredSet":[".example"]})";
  const std::string rlay =
      R"({"Regions":{"1":{"RegionID":1,"RegionCode":"r1","RegionName":"One","Avoid":true,"Nodes":[)"
      R"({"Name":"1a","RegionID":1,"HostName":"relay.test","CertName":"c","IPv4":"192.0.2.1",)"
      R"("IPv6":"2001:db8::1","STUNPort":3478,"STUNOnly":true,"RLAYPort":443,"InsecureForTests":true,)"
      R"("STUNTestIP":"192.0.2.2"},{"Name":"1b","RegionID":1,"HostName":"relay2.test"}]}},)"
      R"("omitDefaultRegions":true})";
  struct Case {
    const char* name;
    std::string (*roundTrip)(std::string_view);
    std::string json;
  };
  const Case cases[] = {
      {"Service", &RoundTrip<Service>, R"({"Proto":"tcp","Port":22,"Description":"ssh"})"},
      {"NetInfo", &RoundTrip<NetInfo>, netInfo},
      {"Hostinfo", &RoundTrip<Hostinfo>, hostinfo},
      {"Node", &RoundTrip<Node>, node},
      {"UserProfile", &RoundTrip<UserProfile>,
       R"({"ID":3,"LoginName":"ann@example.com","DisplayName":"Ann","ProfilePicURL":"https://p.test/a","Roles":[]})"},
      {"DNSResolver", &RoundTrip<DNSResolver>,
       R"({"Addr":"192.0.2.53","BootstrapResolution":["192.0.2.9"]})"},
      {"DNSConfig", &RoundTrip<DNSConfig>, dns},
      {"RLAYMap", &RoundTrip<RLAYMap>, rlay},
      {"Oauth2Token", &RoundTrip<Oauth2Token>,
       R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","expiry":"2024-05-06T07:08:09.5+02:00"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.roundTrip(c.json), c.json) << c.name;
}

TEST(Knotcfg, NodeReadErrors) {
  struct Case {
    std::string json, err;
  };
  const Case cases[] = {
      {R"({"Key":"nodekey:abc"})", "key hex has the wrong size, got 3 want 64"},
      {R"({"Machine":"nodekey:)" + std::string(64, '0') + "\"}",
       "key hex string doesn't have expected type prefix mkey:"},
      {R"({"Hostinfo":{"Desktop":"yes"}})", "invalid opt.Bool value \"\\\"yes\\\"\""},
  };
  for (const Case& c : cases) {
    Node n;
    const Error err = types::jsonx::DecodeText(c.json, n);
    ASSERT_TRUE(err) << c.json;
    EXPECT_EQ(err.Message(), c.err);
  }
  Node n;
  EXPECT_FALSE(types::jsonx::DecodeText(R"({"Unknown":{"deep":[1,2,{"x":null}]},"Name":"a"})", n));
  EXPECT_EQ(n.Name, "a");
}

}  // namespace
}  // namespace wy::knotcfg

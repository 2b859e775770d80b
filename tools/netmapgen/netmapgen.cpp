/*
 * Builds a synthetic network map from a seed and wraps one as notification JSON. Generate makes
 * node 0 as the self node, then the peers from index 1 up, all from one shared Rng, and copies the
 * map's own identity fields from the self node. MakeNode works out names, addresses, routes and
 * flags from the index and draws keys and host details from the Rng. Adding, dropping or
 * reordering a draw therefore changes the drawn values after it for the same seed.
 */
#include "tools/netmapgen/netmapgen.h"

#include <array>

#include "base/fmt.h"

namespace wy::tools::netmapgen {

namespace {

using knotcfg::Hostinfo;
using knotcfg::Node;
using knotcfg::Time;
using types::netmap::NetworkMap;
namespace key = types::key;

// splitmix64: small, fast, and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    // The state steps by an odd constant and wraps modulo 2^64, so it passes through every 64-bit
    // value before repeating, and seed 0 is as good as any other.
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive, as 0 would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  key::Raw32 Key() {
    key::Raw32 k;
    for (size_t i = 0; i < k.size(); i += 8) {
      const uint64_t v = Next();
      // Bytes are taken from the low end by shifts, so a seed gives the same key whatever the
      // machine's byte order. The inner loop needs a key size that is a multiple of eight.
      for (size_t j = 0; j < 8; j++) k[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
    return k;
  }

 private:
  uint64_t s_;
};

constexpr int64_t kBaseTime = 1765800000;  // mid-December 2025

// MakeNode picks by index modulo 12, so node 12 is a "laptop" again. Capitals, dots, an
// underscore, quotes, "&", "<" and a non-ASCII letter give hostname cleaning and JSON escaping
// something to work on.
constexpr std::array<std::string_view, 12> kHostNames = {
    "laptop", "desktop", "build-server", "nas",       "raspberrypi", "MacBook-Pro.local",
    "iPhone", "pixel-8", "db_primary",   "web01.lan", "Zoë's iPad",  "R&D <lab> box"};
// One drawn index reads kOS, kOSVersion and kArch together, so the three must keep the same length
// and order. MakeNode also expects "windows" at index 0.
constexpr std::array<std::string_view, 5> kOS = {"windows", "linux", "macOS", "iOS", "android"};
constexpr std::array<std::string_view, 5> kOSVersion = {"10.0.22631.4602", "6.8.0-49-generic", "15.1.1",
                                                        "18.1", "14"};
constexpr std::array<std::string_view, 5> kArch = {"amd64", "amd64", "arm64", "arm64", "arm64"};
// Parallel to kRegionNames: entry r is the code and name of region r + 1.
constexpr std::array<std::string_view, 6> kRegions = {"nyc", "fra", "sin", "syd", "sfo", "lhr"};
constexpr std::array<std::string_view, 6> kRegionNames = {"New York City", "Frankfurt",     "Singapore",
                                                          "Sydney",        "San Francisco", "London"};

// Spreads the index over the last three octets: 300 gives 100.64.1.44. The second octet stays
// within 64 to 127, so addresses repeat only after 4194304 indexes.
std::string V4(int i) { return Sprintf("100.%d.%d.%d", 64 + (i >> 16) % 64, (i >> 8) & 255, i & 255); }
std::string V6(int i) { return Sprintf("fd7a:115c:a1e0::%x", i); }

knotcfg::NetInfo MakeNetInfo(Rng& rng) {
  knotcfg::NetInfo ni;
  ni.MappingVariesByDestIP = types::opt::Bool(rng.Below(4) == 0);
  ni.HairPinning = types::opt::Bool(false);
  ni.WorkingIPv6 = types::opt::Bool(rng.Below(2) == 0);
  ni.OSHasIPv6 = types::opt::Bool(true);
  ni.WorkingUDP = types::opt::Bool(true);
  ni.WorkingICMPv4 = types::opt::Bool(true);
  ni.HavePortMap = rng.Below(3) == 0;
  ni.UPnP = types::opt::Bool(rng.Below(2) == 0);
  ni.PMP = types::opt::Bool(false);
  ni.PCP = types::opt::Bool(false);
  // Region IDs start at 1, as in the relay map that Generate builds.
  ni.PreferredRLAY = 1 + rng.Below(static_cast<int>(kRegions.size()));
  ni.LinkType = "wired";
  ni.RLAYLatency.null = false;
  for (size_t r = 1; r <= 3; r++) {
    // Keys are "1-v4" to "3-v4", with values from 0.005123 to 0.204123.
    ni.RLAYLatency[Sprintf("%d-v4", r)] = 0.001 * (5 + rng.Below(200)) + 0.000123;
  }
  return ni;
}

Node MakeNode(Rng& rng, int i, const Options& o, bool self) {
  Node n;
  n.ID = static_cast<knotcfg::NodeID>(1000 + i);
  n.StableID = Sprintf("n%06dCNTRL", 1000 + i);
  const std::string_view base = kHostNames[static_cast<size_t>(i) % kHostNames.size()];
  // The index keeps labels distinct when host names repeat.
  const std::string label = Sprintf("%s-%d", knotcfg::SanitizeHostname(base), i);
  n.Name = Sprintf("%s.%s.", label, o.magicDNSSuffix);
  // Owners run from 1 to o.users, the IDs for which Generate writes profiles; o.users must not be
  // 0. With 12 users, node 13 belongs to user 2.
  n.User = static_cast<knotcfg::UserID>(1 + i % o.users);
  // Peers 7, 27, 47 and so on are shared in. With 12 users, peer 7 belongs to user 8 and has user
  // 9 as its sharer.
  if (!self && i % 20 == 7) n.Sharer = static_cast<knotcfg::UserID>(1 + (i + 1) % o.users);
  n.Key = key::NodePublic::FromRaw32(rng.Key());
  n.KeyExpiry = Time::FromUnix(kBaseTime + 180 * 86400 + i, 0);
  // This draw happens for every eighth node only, and before the machine key is drawn, so changing
  // the condition alters the later keys too.
  if (i % 8 == 0) n.KeySignature = Sprintf("sig:%d", rng.Next());
  n.Machine = key::MachinePublic::FromRaw32(rng.Key());
  n.DiscoKey = key::DiscoPublic::FromRaw32(rng.Key());
  n.Addresses = {V4(i + 1) + "/32", V6(i + 1) + "/128"};
  n.AllowedIPs = n.Addresses;
  // The test for a positive interval makes 0 mean none and keeps it out of the modulo. By default
  // peers 3, 13, 23 are exit nodes and peers 5, 30, 55 route subnets, so no peer does both.
  const bool exit = !self && o.exitNodeEvery > 0 && i % o.exitNodeEvery == 3;
  const bool subnet = !self && o.subnetRouterEvery > 0 && i % o.subnetRouterEvery == 5;
  if (subnet) {
    n.AllowedIPs.push_back(Sprintf("10.%d.0.0/16", i % 256));
    n.PrimaryRoutes = {Sprintf("10.%d.0.0/16", i % 256)};
  }
  if (exit) {
    // The default routes go into AllowedIPs but not PrimaryRoutes, which holds subnet routes
    // alone.
    n.AllowedIPs.push_back("0.0.0.0/0");
    n.AllowedIPs.push_back("::/0");
  }
  n.Endpoints = {Sprintf("203.0.113.%d:41641", i % 250 + 1), Sprintf("[2001:db8::%x]:41641", i + 1)};
  // The port position carries a region ID from 1 to 6: node 7 gets 2.
  n.RLAY = Sprintf("127.17.8.38:%d", 1 + i % static_cast<int>(kRegions.size()));

  Hostinfo hi;
  const size_t os = static_cast<size_t>(rng.Below(static_cast<int>(kOS.size())));
  hi.IPNVersion = "1.78.1-t0123abcd";
  if (self) {
    hi.FrontendLogID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    hi.BackendLogID = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
  }
  hi.OS = std::string(kOS[os]);
  hi.OSVersion = std::string(kOSVersion[os]);
  if (os == 0) hi.Desktop = types::opt::Bool(true);
  // The raw name is kept here, without the cleaning and index that the label has.
  hi.Hostname = std::string(base);
  hi.GoArch = std::string(kArch[os]);
  hi.GoVersion = "go1.23.4";
  if (exit || subnet) {
    hi.RoutableIPs.null = false;
    for (const auto& p : n.AllowedIPs) {
      // What remains after leaving out the node's own two addresses is what it offers to route.
      // This relies on Addresses holding exactly two entries.
      if (p != n.Addresses[0] && p != n.Addresses[1]) hi.RoutableIPs.push_back(p);
    }
  }
  if (i % 9 == 2) hi.RequestTags = {"tag:server"};
  if (i % 12 == 1) {
    hi.Services = {knotcfg::Service{"tcp", 22, ""}, knotcfg::Service{"peerapi4", 55123, "peerapi"}};
  }
  if (self || i % 3 == 0) hi.NetInfo = MakeNetInfo(rng);
  if (i % 10 == 0) hi.SSHHostKeys = {Sprintf("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExampleHostKey%d", i)};
  // hi is moved away here, so host details must be set above this line.
  n.Hostinfo = knotcfg::View<Hostinfo>(std::move(hi));

  // The nanoseconds reach at most 6 * 123456789 = 740740734, below one second. Every seventh node
  // gets a whole second.
  n.Created = Time::FromUnix(kBaseTime - 86400 * (i % 400), 123456789 * (i % 7));
  // The same condition as for RequestTags above, so the nodes that ask for tags are the ones that
  // have them.
  if (i % 9 == 2) n.Tags = {"tag:server", "tag:prod"};
  if (!self) {
    // The two conditions are independent: peer 3 is online with a last-seen time, peer 2 online
    // without one, and peer 1 offline with one.
    if (i % 2) n.LastSeen = Time::FromUnix(kBaseTime - i * 37, 0);
    n.Online = i % 3 != 1;
  }
  n.KeepAlive = i % 8 == 0;
  n.MachineAuthorized = true;
  if (i % 20 == 0)
    n.Capabilities = {"https://wyrelink.example/cap/ssh", "https://wyrelink.example/cap/file-sharing"};
  n.InitDisplayNames(o.magicDNSSuffix);
  return n;
}

}  // namespace

NetworkMap Generate(const Options& o) {
  Rng rng(o.seed);
  NetworkMap nm;
  // The self node takes its draws before any peer, and peers follow in index order, so with the
  // other options equal a smaller map's peers are the first peers of a larger one.
  nm.SelfNode = MakeNode(rng, 0, o, true);
  nm.NodeKey = nm.SelfNode->Key;
  nm.Expiry = nm.SelfNode->KeyExpiry;
  nm.Name = nm.SelfNode->Name;
  nm.Addresses = nm.SelfNode->Addresses;
  nm.MachineStatus = knotcfg::MachineStatus::MachineAuthorized;
  nm.MachineKey = nm.SelfNode->Machine;
  nm.Peers.null = false;
  // o.peers must not be negative here, as the cast would turn it into a huge size.
  nm.Peers.reserve(static_cast<size_t>(o.peers));
  for (int i = 1; i <= o.peers; i++) nm.Peers.push_back(MakeNode(rng, i, o, false));

  nm.DNS.Resolvers = {knotcfg::DNSResolver{"1.1.1.1", {}},
                      knotcfg::DNSResolver{"https://dns.example/dns-query", {"203.0.113.53"}}};
  nm.DNS.Routes.null = false;
  nm.DNS.Routes["corp.example.com"] = {knotcfg::DNSResolver{"10.1.0.53", {}}};
  nm.DNS.Domains = {o.magicDNSSuffix, o.domain};
  // Drops the closing dot that MakeNode puts on every name.
  nm.DNS.CertDomains = {nm.SelfNode->Name.substr(0, nm.SelfNode->Name.size() - 1)};
  nm.DNS.Proxied = true;
  nm.DNS.ExtraRecords = {knotcfg::DNSRecord{"printer.example.com.", "", "10.1.2.3"}};
  nm.DNS.ExitNodeFilteredSet = {};
  nm.DNS.ExitNodeFilteredSet.null = false;

  nm.Hostinfo = *nm.SelfNode->Hostinfo;
  nm.PacketFilter.text =
      R"([{"IPProto":[6,17,1,58],"Srcs":["100.64.0.0/10","fd7a:115c:a1e0::/48"],"Dsts":[{"Net":"0.0.0.0/0","Ports":{"First":0,"Last":65535}}],"Caps":[]}])";
  nm.CollectServices = true;

  knotcfg::RLAYMap rm;
  rm.Regions.null = false;
  for (size_t r = 0; r < kRegions.size(); r++) {
    knotcfg::RLAYRegion reg;
    reg.RegionID = static_cast<int64_t>(r + 1);
    reg.RegionCode = std::string(kRegions[r]);
    reg.RegionName = std::string(kRegionNames[r]);
    reg.Nodes.null = false;
    for (int k = 0; k < 2; k++) {
      knotcfg::RLAYNode rn;
      rn.Name = Sprintf("%d%c", r + 1, 'a' + k);
      rn.RegionID = reg.RegionID;
      rn.HostName = Sprintf("relay%d%c.example.net", r + 1, 'a' + k);
      // Two nodes per region give consecutive addresses: region 2, node "2b" has r = 1 and k = 1,
      // hence 198.51.100.4.
      rn.IPv4 = Sprintf("198.51.100.%d", r * 2 + k + 1);
      rn.IPv6 = Sprintf("2001:db8:100::%x", r * 2 + k + 1);
      reg.Nodes.push_back(std::move(rn));
    }
    rm.Regions[reg.RegionID] = std::move(reg);
  }
  nm.RLAYMap = std::move(rm);
  nm.ControlHealth.null = false;
  nm.User = nm.SelfNode->User;
  nm.Domain = o.domain;
  nm.UserProfiles.null = false;
  // Covers every owner and sharer that MakeNode can assign.
  for (int u = 1; u <= o.users; u++) {
    knotcfg::UserProfile p;
    p.ID = static_cast<knotcfg::UserID>(u);
    p.LoginName = Sprintf("user%d@%s", u, o.domain);
    p.DisplayName = u == 3 ? "Zoë O'Brien & co" : Sprintf("User %d", u);
    p.ProfilePicURL = Sprintf("https://avatars.example.com/u/%d?s=64&v=4", u);
    nm.UserProfiles[p.ID] = std::move(p);
  }
  return nm;
}

std::string NotifyJSON(std::string_view version, const NetworkMap* nm, std::optional<int> state) {
  std::string out;
  // The writer appends to out, so out is complete only after EndObject.
  types::jsonx::Writer w(out);
  w.BeginObject();
  w.Key("Version");
  w.String(version);
  for (std::string_view k : {"ErrMessage", "LoginFinished"}) {
    w.Key(k);
    w.Null();
  }
  w.Key("State");
  if (state) {
    w.Int(*state);
  } else {
    w.Null();
  }
  w.Key("Prefs");
  w.Null();
  w.Key("NetMap");
  // A null map is allowed and is written as null.
  if (nm) {
    types::netmap::WriteJSON(w, *nm);
  } else {
    w.Null();
  }
  for (std::string_view k : {"Engine", "BrowseToURL", "BackendLogID"}) {
    w.Key(k);
    w.Null();
  }
  w.EndObject();
  return out;
}

std::string GenerateNotify(const Options& opts, std::string_view version) {
  const NetworkMap nm = Generate(opts);
  // No state is passed, so "State" comes out as null.
  return NotifyJSON(version, &nm);
}

}  // namespace wy::tools::netmapgen

#pragma once

// A bootstrap relay for tests: answers "GET /bootstrap-dns?q=<host>" from a
// table, or misbehaves as told. Listens on an IPv4 loopback address and port
// of the test's choosing, so several relays can share the port that the
// lookup dials.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "net/http1/test_server.h"
#include "types/knotcfg/knotcfg.h"

namespace wy::net::dnsfallback::testing {

enum class RelayMode {
  kTable,       // {"<host>": [addresses]} for the hosts it knows, {} for others
  kGarbage,     // a body that is not JSON
  kHuge,        // a JSON body of 2 MiB
  kBadAddress,  // a list with something that is not an address in it
  kStatus500,   // "500 Internal Server Error"
  kHang,        // never answers
};

struct relayNode {
  std::string host, ipv4, ipv6;
  int64_t port = 0;  // RLAYPort
};

// A relay map with one region per node, in the order given.
inline std::shared_ptr<const knotcfg::RLAYMap> relayMap(const std::vector<relayNode>& nodes) {
  auto m = std::make_shared<knotcfg::RLAYMap>();
  int64_t id = 0;
  for (const auto& n : nodes) {
    ++id;
    knotcfg::RLAYRegion r;
    r.RegionID = id;
    r.RegionCode = Sprintf("r%d", id);
    r.RegionName = Sprintf("Region %d", id);
    knotcfg::RLAYNode rn;
    rn.Name = Sprintf("%da", id);
    rn.RegionID = id;
    rn.HostName = n.host;
    rn.IPv4 = n.ipv4;
    rn.IPv6 = n.ipv6;
    rn.RLAYPort = n.port;
    r.Nodes.push_back(rn);
    m->Regions[id] = r;
  }
  return m;
}

class relayStandIn {
 public:
  using Table = std::map<std::string, std::vector<std::string>>;
  using Wrap = std::function<std::unique_ptr<Conn>(std::unique_ptr<Conn>)>;

  relayStandIn(std::string ip, uint16_t port, Table table, RelayMode mode = RelayMode::kTable,
               Wrap wrap = nullptr)
      : st_(std::make_shared<state>()),
        srv_([st = st_, table = std::move(table),
              mode](const std::string& req) { return answer(*st, table, mode, req); },
             std::move(wrap), std::move(ip), port) {}

  // 0 when the address or port could not be had.
  uint16_t Port() const { return srv_.Port(); }
  // The hosts asked for, decoded, and the Host headers, in arrival order.
  std::vector<std::string> Queries() const {
    std::lock_guard lock(st_->mu);
    return st_->queries;
  }
  std::vector<std::string> HostHeaders() const {
    std::lock_guard lock(st_->mu);
    return st_->hosts;
  }
  void WaitRequests(size_t n) { srv_.WaitRequests(n); }
  void Close() { srv_.Close(); }

 private:
  struct state {
    std::mutex mu;
    std::vector<std::string> queries, hosts;
  };

  static std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  static std::string response(std::string_view status, std::string_view body) {
    return Sprintf("HTTP/1.1 %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s", status,
                   body.size(), body);
  }

  static std::string answer(state& st, const Table& table, RelayMode mode, const std::string& req) {
    const size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
    const std::string target = req.substr(sp + 1, sp2 - sp - 1);
    std::string q;
    if (target.starts_with("/bootstrap-dns?q=")) q = unescape(std::string_view(target).substr(17));
    std::string host;
    if (size_t h = req.find("\r\nHost: "); h != std::string::npos)
      host = req.substr(h + 8, req.find("\r\n", h + 8) - h - 8);
    {
      std::lock_guard lock(st.mu);
      st.queries.push_back(q);
      st.hosts.push_back(host);
    }
    switch (mode) {
      case RelayMode::kGarbage:
        return response("200 OK", "<html>not json</html>");
      case RelayMode::kHuge:
        return response("200 OK", "{\"pad\": \"" + std::string(2 << 20, 'a') + "\"}");
      case RelayMode::kBadAddress:
        return response("200 OK", Sprintf("{%q: [\"127.0.0.1\", \"not-an-ip\"]}", q));
      case RelayMode::kStatus500:
        return response("500 Internal Server Error", "oops");
      case RelayMode::kHang:
        return "";
      case RelayMode::kTable:
        break;
    }
    std::string body = "{";
    if (auto it = table.find(q); it != table.end()) {
      body += Sprintf("%q: [", q);
      for (size_t i = 0; i < it->second.size(); ++i) body += Sprintf("%s%q", i ? ", " : "", it->second[i]);
      body += "]";
    }
    body += "}";
    return response("200 OK", body);
  }

  std::shared_ptr<state> st_;
  http1::testing::scriptServer srv_;
};

}  // namespace wy::net::dnsfallback::testing

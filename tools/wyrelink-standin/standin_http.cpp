// The stand-in's HTTP side: the local API, the login pages and CONNECT tunnels.

#include <array>
#include <charconv>

#include "base/event.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "ipn/ipnstate/ipnstate.h"
#include "tools/toolkit/http_head.h"
#include "tools/wyrelink-standin/standin_internal.h"
#include "types/jsonx/jsonx.h"

namespace wy::tools::standin {

namespace {

constexpr std::string_view kStatusPath = "/localapi/v0/status";
constexpr std::string_view kLoginPrefix = "/login/";
// Tested before each read, so it is a soft limit: with 65536 bytes buffered, one more read of up
// to 16384 is still made, and at most 81920 can be held.
constexpr size_t kMaxHead = 64 << 10;
constexpr std::string_view kLoginPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Wyrelink</title></head>\n"
    "<body><h1>Login complete</h1><p>You can close this page.</p></body></html>\n";
constexpr std::string_view kUnknownLoginPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Wyrelink</title></head>\n"
    "<body><h1>Unknown login</h1><p>This login address is not pending.</p></body></html>\n";

struct response {
  int code = 200;
  std::string contentType = "application/json";
  std::string body;
  // Whether to send the Wyrelink-Version header; the HTML login pages go without it.
  bool versionHeader = true;
};

// Goes through the JSON writer rather than pasting msg between quotes, because the 404 text
// contains a path that %q has already put in quotes.
std::string errorBody(std::string_view msg) {
  std::string out;
  types::jsonx::Writer w(out);
  w.BeginObject();
  w.Key("Error");
  w.String(msg);
  w.EndObject();
  return out + "\n";
}

// Turns "x/32" into "x". Without a slash, find returns npos and the whole text is kept.
std::string addrOnly(std::string_view prefix) { return std::string(prefix.substr(0, prefix.find('/'))); }

ipn::ipnstate::PeerStatus peerStatus(const knotcfg::Node& n, std::string_view exitNodeID) {
  ipn::ipnstate::PeerStatus ps;
  ps.ID = n.StableID;
  ps.PublicKey = n.Key;
  if (n.Hostinfo.Valid()) {
    ps.HostName = n.Hostinfo->Hostname;
    ps.OS = n.Hostinfo->OS;
  }
  ps.DNSName = n.Name;
  ps.UserID = n.User;
  // Marks the list as present, so that a node without addresses has an empty list rather than a
  // null one.
  ps.WyrelinkIPs.null = false;
  for (const auto& a : n.Addresses) ps.WyrelinkIPs.push_back(addrOnly(a));
  ps.Tags = n.Tags;
  ps.PrimaryRoutes = n.PrimaryRoutes;
  ps.Addrs = n.Endpoints;
  ps.Online = n.Online.value_or(false);
  if (ps.Online && !n.Endpoints.empty()) {
    // Alternate between direct and relayed connections, as a real network looks.
    if (static_cast<int64_t>(n.ID) % 2 == 0) {
      ps.CurAddr = n.Endpoints.front();
    } else {
      ps.Relay = n.RLAY.empty() ? "" : "relay";
    }
  }
  ps.Created = n.Created;
  if (n.LastSeen) ps.LastSeen = *n.LastSeen;
  ps.KeepAlive = n.KeepAlive;
  ps.ExitNodeOption = n.IsExitNodeOffer();
  // The test for empty keeps a node without a StableID from counting as the exit node when none is
  // chosen.
  ps.ExitNode = !exitNodeID.empty() && n.StableID == exitNodeID;
  ps.Active = ps.Online;
  ps.Capabilities = n.Capabilities;
  ps.InNetworkMap = true;
  ps.InEngine = true;
  return ps;
}

}  // namespace

std::string Standin::impl::statusJSON() {
  ipn::ipnstate::Status st;
  // Held to the end, so the state, the login address and the chosen exit node in one answer belong
  // to the same moment.
  std::lock_guard lock(mu);
  st.Version = opts.version;
  st.BackendState = ipn::String(state);
  st.AuthURL = authURL;
  st.Health.null = false;
  st.Peer.null = false;
  // The network map is current while running; otherwise there is none.
  if (state == ipn::State::Running) {
    const auto& nm = *netMap;
    st.WyrelinkIPs.null = false;
    for (const auto& a : nm.Addresses) st.WyrelinkIPs.push_back(addrOnly(a));
    if (nm.SelfNode) st.Self = peerStatus(*nm.SelfNode, "");
    // The own node counts as online while running, whatever the map says about it.
    if (st.Self) st.Self->Online = true;
    st.GlintDNSSuffix = nm.GlintDNSSuffix();
    st.CurrentWyrenet = ipn::ipnstate::WyrenetStatus{nm.Domain, st.GlintDNSSuffix, true};
    // The peers are keyed by node key, so two peers with the same key would leave only the later
    // one.
    for (const auto& n : nm.Peers) st.Peer[n.Key] = peerStatus(n, prefs.ExitNodeID);
    st.User = nm.UserProfiles;
  }
  std::string out;
  ipn::ipnstate::EncodeStatus(st, out);
  return out + "\n";
}

bool Standin::impl::completeLogin(std::string_view token) {
  // The lookup and the completion share one lock. As finishing clears the tokens, two simultaneous
  // visits to the same address cannot both succeed, and a reload gets the page for an unknown
  // login.
  std::lock_guard lock(mu);
  auto it = loginTokens.find(std::string(token));
  if (it == loginTokens.end()) return false;
  finishLoginLocked();
  return true;
}

// in holds what has been read but not yet used, at first the four bytes from serveConn. Each pass
// takes one request off its front, so requests sent without waiting for answers are served in
// turn.
void Standin::impl::serveHTTP(const std::shared_ptr<net::Conn>& c, int id, std::string in) {
  std::array<char, 16 << 10> buf;
  for (;;) {
    size_t end;
    // Searches the whole buffer again after each read, which also finds a blank line that was
    // split between two reads.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > kMaxHead) return;
      auto n = c->Read(buf);
      if (!n) return;
      in.append(buf.data(), *n);
    }
    auto req = ParseHead(std::string_view(in).substr(0, end));
    in.erase(0, end + 4);
    if (!req) {
      (void)c->Write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }

    if (req->method == "CONNECT") {
      // The last colon separates the port, so the colons within an IPv6 address stay in the host.
      // Without a colon, target keeps its initial error and the answer is 502.
      const size_t colon = req->target.rfind(':');
      uint16_t port = 0;
      std::string host = req->target.substr(0, colon);
      std::expected<std::unique_ptr<net::Conn>, Error> target = std::unexpected(Error::New("bad address"));
      if (colon != std::string::npos) {
        auto [p, ec] =
            std::from_chars(req->target.data() + colon + 1, req->target.data() + req->target.size(), port);
        // The number must fill the rest of the text and fit 16 bits: "host:443" passes, while
        // "host:", "host:44x" and "host:70000" end in the 502 answer.
        if (ec == std::errc() && p == req->target.data() + req->target.size()) {
          auto known = opts.hosts.find(host);
          target = net::DialTCP(known != opts.hosts.end() ? known->second : host, port);
        }
      }
      if (!target) {
        log(Sprintf("http %d: CONNECT %s 502: %v", id, req->target, target.error()));
        (void)c->Write("HTTP/1.0 502 Bad Gateway\r\n\r\n");
        return;
      }
      log(Sprintf("http %d: CONNECT %s 200", id, req->target));
      std::shared_ptr<net::Conn> t(std::move(*target));
      // The target's connection is tracked like an accepted one, so that Close can end a tunnel
      // that is waiting on it.
      const int tid = track(t);
      bool ok = c->Write("HTTP/1.0 200 OK\r\n\r\n").has_value();
      // Bytes the client sent straight after the CONNECT head are already in the buffer and must
      // reach the target before anything read later.
      if (ok && !in.empty()) ok = t->Write(in).has_value();
      if (ok) {
        // Each direction ends by passing on the end of its stream.
        Event back;
        // This task copies from the target to the client while the loop below copies the other
        // way. Either direction may end first, and the other goes on until its own stream ends.
        go("standin tunnel", [c, t, back]() mutable {
          std::array<char, 16 << 10> b;
          for (auto n = t->Read(b); n && c->Write(std::string_view(b.data(), *n)); n = t->Read(b)) {
          }
          c->CloseWrite();
          back.Set();
        });
        for (auto n = c->Read(buf); n && t->Write(std::string_view(buf.data(), *n)); n = c->Read(buf)) {
        }
        t->CloseWrite();
        back.Wait();  // the tunnel lasts until the target's side has ended too
      }
      // Closed only once both loops are done; doing it when the client's side ends would cut off
      // an answer still on its way.
      t->Close();
      untrack(tid);
      return;
    }

    // A request body, if any, is read and not used.
    size_t bodyLen = 0;
    // A missing or unreadable length leaves bodyLen at 0. The body has to be taken off the buffer
    // because the next request on this connection starts right behind it.
    if (auto it = req->header.find("content-length"); it != req->header.end()) {
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), bodyLen);
    }
    while (in.size() < bodyLen) {
      auto n = c->Read(buf);
      if (!n) return;
      in.append(buf.data(), *n);
    }
    in.erase(0, bodyLen);

    // The query is ignored in choosing the answer, but it stays in the logged target.
    const std::string path = req->target.substr(0, req->target.find('?'));
    response res;
    if (path == kStatusPath) {
      if (req->method != "GET") {
        res = {405, "application/json", errorBody("want GET"), true};
      } else if (opts.statusCode == 403) {
        // The padding around the word gives the client something to trim; the Status403 test
        // expects its message without it.
        res = {403, "text/plain; charset=utf-8", "  denied\n", true};
      } else if (opts.statusCode == 500) {
        res = {500, "application/json", errorBody("status unavailable (--status-code 500)"), true};
      } else {
        res.body = statusJSON();
      }
    } else if (path.starts_with(kLoginPrefix) && req->method == "GET") {
      // Finishes the login, including its notifications to the front ends, before the page is
      // sent. Only GET gets here, so a HEAD request does not use up the token.
      const bool ok = completeLogin(std::string_view(path).substr(kLoginPrefix.size()));
      res = {ok ? 200 : 404, "text/html; charset=utf-8", std::string(ok ? kLoginPage : kUnknownLoginPage),
             false};
    } else {
      res = {404, "application/json", errorBody(Sprintf("no such path %q", path)), true};
    }
    log(Sprintf("http %d: %s %s %d", id, req->method, req->target, res.code));

    const bool keepAlive = req->KeepAlive();
    std::string out = Sprintf("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n", res.code,
                              StatusText(res.code), res.contentType, res.body.size());
    if (res.versionHeader) out += Sprintf("Wyrelink-Version: %s\r\n", opts.version);
    if (!keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
    if (req->method != "HEAD") out += res.body;
    if (!c->Write(out) || !keepAlive) return;
  }
}

}  // namespace wy::tools::standin

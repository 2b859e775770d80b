// Writes the seed corpora of the fuzz targets: fuzz_seeds <corpus folder>.
//
// The daemon's messages and local API answers are recorded from the daemon
// stand-in, run in this process on a loopback port; the network maps come from
// netmapgen; the rest are small records made with the program's own encoders
// and a few hand-written texts. Each seed is kept to a few KB.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fmt.h"
#include "base/stdlog.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "fuzz/fuzz.h"
#include "ipn/backend_client.h"
#include "ipn/masked_prefs.h"
#include "ipn/message.h"
#include "ipn/notify.h"
#include "ipn/store/store.h"
#include "logpolicy/config.h"
#include "net/conn.h"
#include "tools/netmapgen/netmapgen.h"
#include "tools/wyrelink-standin/standin.h"
#include "types/jsonx/jsonx.h"

using namespace wy;
namespace fs = std::filesystem;

namespace {

fs::path root;
int written = 0;

void seed(const std::string& target, const std::string& name, std::string_view data) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::FILE* f = std::fopen((dir / name).c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
  std::fclose(f);
  written++;
}

// A stream target's seed: its first byte is the size of the pieces the
// stream arrives in (see fuzz.h).
std::string stream(std::string_view bytes, uint8_t piece = 255) {
  return std::string(1, char(piece)) + std::string(bytes);
}

std::string frame(std::string_view msg) {
  const auto n = static_cast<uint32_t>(msg.size());
  std::string out{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  return out + std::string(msg);
}

std::expected<std::string, Error> readSome(net::Conn& c, size_t want) {
  std::string out(want, '\0');
  size_t n = 0;
  while (n < want) {
    auto got = c.Read(std::span<char>(out).subspan(n));
    if (!got) {
      if (n > 0 && Is(got.error(), ErrEOF)) break;
      return std::unexpected(got.error());
    }
    n += *got;
  }
  out.resize(n);
  return out;
}

struct recorded {
  std::vector<std::string> messages;  // the notifications' JSON, in order
  std::string status;                 // a whole HTTP answer to a status request
};

// Talks to the stand-in as the tray and the window do, and keeps what it said.
recorded record() {
  tools::standin::Options so;
  so.port = 0;
  so.peers = 1;
  tools::standin::Standin s(so, [](std::string_view) {});
  if (Error err = s.Start(Background())) stdlog::Fatalf("starting the stand-in: %v", err);
  recorded rec;

  auto conn = net::DialTCP("127.0.0.1", s.Port());
  if (!conn) stdlog::Fatalf("dialing the stand-in: %v", conn.error());
  (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ipn::BackendClient bc(types::logger::Logf(),
                        [&](std::string_view msg) { (void)ipn::WriteMsg(**conn, msg); });
  ipn::Options opts;
  ipn::Prefs p = ipn::DecodeDefaultPrefs();
  p.WantRunning = true;
  p.Persist.emplace();
  p.Persist->LoginName = "user@example.com";
  p.Persist->Provider = "example";
  opts.Prefs = p;
  bc.Start(opts);
  // Up to the first network map: states, preferences, the map.
  for (int i = 0; i < 12; i++) {
    auto msg = ipn::ReadMsg(**conn);
    if (!msg) stdlog::Fatalf("reading the stand-in's messages: %v", msg.error());
    rec.messages.push_back(*msg);
    if (msg->find("\"NetMap\":{") != std::string::npos) break;
  }
  (*conn)->Close();

  auto http = net::DialTCP("127.0.0.1", s.Port());
  if (!http) stdlog::Fatalf("dialing the stand-in: %v", http.error());
  (*http)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  (void)(*http)->Write(
      "GET /localapi/v0/status HTTP/1.1\r\nHost: local-wyrelink.invalid\r\nConnection: close\r\n\r\n");
  auto answer = readSome(**http, 64 << 10);
  if (!answer) stdlog::Fatalf("reading the stand-in's status: %v", answer.error());
  rec.status = *answer;
  (*http)->Close();
  s.Close();
  return rec;
}

std::string chunked(std::string_view head, std::string_view body) {
  std::string out(head);
  for (size_t i = 0; i < body.size(); i += 700) {
    const std::string_view part = body.substr(i, 700);
    out += Sprintf("%x\r\n", part.size()) + std::string(part) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  root = argv[1];
  const recorded rec = record();

  // The daemon's stream: whole, and cut into small pieces.
  std::string all;
  for (const auto& m : rec.messages) all += frame(m);
  seed("daemon_messages", "standin-start", stream(all));
  seed("daemon_messages", "first-two-in-pieces", stream(frame(rec.messages[0]) + frame(rec.messages[1]), 6));
  seed("daemon_messages", "empty-and-cut", stream(frame("") + frame(rec.messages.front()).substr(0, 9)));

  for (size_t i = 0; i < rec.messages.size(); i++)
    seed("notify", Sprintf("standin-%02d", i), rec.messages[i]);
  seed("notify", "netmapgen-map", tools::netmapgen::GenerateNotify({.peers = 1, .seed = 7}, "1.0.0"));

  for (int peers : {0, 2}) {
    std::string nm;
    types::netmap::EncodeNetworkMap(tools::netmapgen::Generate({.peers = peers, .seed = 3}), nm);
    seed("netmap", Sprintf("netmapgen-%d", peers), nm);
  }

  // The local API: the stand-in's answer, the same body chunked, a refusal.
  const size_t split = rec.status.find("\r\n\r\n");
  const std::string body = split == std::string::npos ? "" : rec.status.substr(split + 4);
  seed("status", "standin", body);
  seed("local_api", "standin", stream(rec.status));
  seed("local_api", "chunked-twice",
       stream(
           chunked("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                   body.substr(0, 2000)) +
               "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
           40));
  seed("local_api", "forbidden",
       stream("HTTP/1.1 403 Forbidden\r\nContent-Length: 22\r\n\r\n{\"Error\":\"not allowed\"}"));

  // Preferences, their edits and the stored identity.
  ipn::Prefs prefs = ipn::DecodeDefaultPrefs();
  prefs.WantRunning = true;
  prefs.ExitNodeID = "nStable1";
  prefs.Persist.emplace();
  prefs.Persist->LoginName = "user@example.com";
  seed("prefs", "defaults", ipn::DecodeDefaultPrefs().ToBytes());
  seed("prefs", "running", ipn::EncodePrefs(prefs));
  seed("prefs", "older-stored-form", R"({"Provider":"example","LoginName":"user@example.com"})");
  seed("persist", "login", fuzz::EncodeJSON(*prefs.Persist));
  ipn::MaskedPrefs mp;
  mp.Prefs = prefs;
  mp.WantRunningSet = true;
  mp.ExitNodeIDSet = true;
  mp.ExitNodeAllowLANAccessSet = true;
  seed("masked_prefs", "exit-node", fuzz::EncodeJSON(mp));
  seed("masked_prefs", "hand",
       R"({"Prefs":{"ExitNodeIP":"100.64.0.7","RouteAll":true},"ExitNodeIPSet":true,"RouteAllSet":true})");

  seed("state_store", "prefs-and-profile",
       ipn::store::encodeStateFile({{"_prefs", prefs.ToBytes()}, {"_machinekey", "privkey:0000"}}));

  // The control channel.
  gui::GUIControlEvent invoked, focus;
  invoked.Invoked = true;
  focus.Focus = true;
  seed("control_message", "invoked", stream(invoked.ToJSON() + "\n"));
  seed("control_message", "focus-in-pieces", stream(focus.ToJSON() + "\n", 3));
  seed("control_message", "no-line-end", stream(R"({"Focus":false,"Invoked":null})"));

  // The window link and the page.
  seed("jsonrpc", "calls",
       stream(R"({"method":"appsvc.Echo","params":[{"a":[1,2.5,"x"]}],"id":0})"
              "\n"
              R"({"method":"appsvc.Fail","params":["why"],"id":1})"
              "\n\n"
              R"({"method":"appsvc.Broken","params":[null],"id":"two"})"
              "\r\n"
              R"({"method":"appsvc.Missing","params":[1,2],"id":3})"
              "\n"
              R"({"method":"appsvc.Echo","params":null,"id":4})"
              "\n"));
  seed("bridge", "edit-prefs", R"({"id":1,"method":"appEditPrefs","params":[)" + fuzz::EncodeJSON(mp) + "]}");
  seed("bridge", "calls", R"({"id":2,"method":"appNumbers","params":[-5,65535,1e300]})");
  seed("bridge", "text", R"({"id":3,"method":"appMaybe","params":["<script>\u2028"]})");
  seed("bridge", "json", R"({"id":4,"method":"appJSON","params":[{"k":[null,true,"&"]}]})");
  seed("bridge", "unbound", R"({"id":5,"method":"appLoadUI","params":[1]})");

  // The log's own files.
  seed("log_config", "new", logpolicy::NewConfig("wyrelink-gui.log.example").ToBytes());
  seed("log_buffer", "records",
       std::string(1, '\0') +
           "{\"logtail\":{\"client_time\":\"2026-01-02T03:04:05.123456789Z\"},\"text\":\"wgengine: ok\\n\"}\n"
           "plain text from standard error\n"
           "{\"not closed\": \n"
           "\n");
  seed("log_buffer", "two-files",
       std::string(1, char(200)) + "{\"text\":\"first file\"}\nraw line\n{\"text\":\"second file\"}\n");

  seed("json", "script-text", R"({"a":"</script><b>&amp;","b":"\u2028\u2029","c":[1e2,-0,true,null]})");
  seed("json", "escapes", R"(["\ud83d\ude00","\ud800","\u0000\n\t\"\\\/"])");

  std::printf("fuzz_seeds: %d seeds in %s\n", written, root.c_str());
  return 0;
}

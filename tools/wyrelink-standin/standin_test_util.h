#pragma once

// Test helpers shared by the stand-in's tests: a front end on the message
// protocol and a plain HTTP exchange, both over real loopback connections.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/fmt.h"
#include "ipn/backend_client.h"
#include "ipn/message.h"
#include "net/conn.h"

namespace wy::tools::standin::testutil {

using namespace std::chrono_literals;

inline constexpr auto kWait = std::chrono::seconds(20);  // for events that must come

// Start options carrying the given preferences.
inline ipn::Options withPrefs(const ipn::Prefs& p) {
  ipn::Options o;
  o.Prefs = p;
  return o;
}

// The front end's side of one message connection, with the program's own
// BackendClient: commands go out through it, notifications are queued.
class frontEnd {
 public:
  static std::unique_ptr<frontEnd> Dial(uint16_t port) {
    auto c = net::DialTCP("127.0.0.1", port);
    if (!c) return nullptr;
    return std::unique_ptr<frontEnd>(new frontEnd(std::move(*c)));
  }
  ~frontEnd() {
    conn_->Close();
    reader_.join();
  }

  ipn::BackendClient& bc() { return bc_; }
  net::Conn& conn() { return *conn_; }

  // The next notification; ErrEOF once the connection ended and all were taken.
  std::expected<ipn::Notify, Error> Next(std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || ended_; })) {
      return std::unexpected(ErrDeadlineExceeded);
    }
    if (queue_.empty()) return std::unexpected(ErrEOF);
    ipn::Notify n = std::move(queue_.front());
    queue_.pop_front();
    return n;
  }

  // A compact description of the next notification: "state=Running",
  // "prefs want=true", "netmap 20", "url", "login", "err=...".
  std::string NextKind(std::chrono::milliseconds timeout = kWait) {
    auto n = Next(timeout);
    if (!n) return "<" + n.error().Message() + ">";
    return Kind(*n);
  }
  static std::string Kind(const ipn::Notify& n) {
    if (n.ErrMessage) return "err=" + *n.ErrMessage;
    if (n.State) return "state=" + ipn::String(*n.State);
    if (n.Prefs) return Sprintf("prefs want=%t", n.Prefs->WantRunning);
    if (n.NetMap) return Sprintf("netmap %d", n.NetMap->Peers.size());
    if (n.BrowseToURL) return "url";
    if (n.LoginFinished) return "login";
    if (n.Engine) return "engine";
    return "other";
  }

 private:
  explicit frontEnd(std::unique_ptr<net::Conn> c)
      : conn_(std::move(c)),
        bc_(
            types::logger::Logf(), [this](std::string_view msg) { (void)ipn::WriteMsg(*conn_, msg); },
            [this](ipn::Notify n) {
              std::lock_guard lock(mu_);
              queue_.push_back(std::move(n));
              cv_.notify_all();
            }) {
    reader_ = std::thread([this] {
      for (;;) {
        auto msg = ipn::ReadMsg(*conn_);
        if (!msg) break;
        bc_.GotNotifyMsg(*msg);
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }

  std::unique_ptr<net::Conn> conn_;
  ipn::BackendClient bc_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ipn::Notify> queue_;
  bool ended_ = false;
  std::thread reader_;
};

// Sends one HTTP request on c and reads one response with a Content-Length body.
inline std::string httpExchange(net::Conn& c, std::string_view request) {
  if (!c.Write(request)) return "<write failed>";
  std::string in;
  char buf[4096];
  for (;;) {
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t cl = in.find("Content-Length: ");
      const size_t len = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
      if (in.size() >= end + 4 + len) return in.substr(0, end + 4 + len);
    }
    auto n = c.Read(buf);
    if (!n) return in;
    in.append(buf, *n);
  }
}

// GET of an "http://127.0.0.1:<port>/path" address on a new connection.
inline std::string httpGet(std::string_view url) {
  constexpr std::string_view scheme = "http://127.0.0.1:";
  if (!url.starts_with(scheme)) return "<not a loopback address: " + std::string(url) + ">";
  url.remove_prefix(scheme.size());
  const size_t slash = url.find('/');
  const auto port = static_cast<uint16_t>(std::stoi(std::string(url.substr(0, slash))));
  auto c = net::DialTCP("127.0.0.1", port);
  if (!c) return "<" + c.error().Message() + ">";
  return httpExchange(
      **c, Sprintf("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", url.substr(slash)));
}

}  // namespace wy::tools::standin::testutil

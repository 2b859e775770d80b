#pragma once

// A scripted loopback HTTP/1.1 server for tests: every request read on any
// connection is handed to a function whose text is written back as is.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "net/conn.h"

namespace wy::net::http1::testing {

class scriptServer {
 public:
  // The answer to one request (head and body as received). An empty answer
  // leaves the request unanswered until the server closes.
  using Handler = std::function<std::string(const std::string& request)>;

  // wrap, when given, turns each accepted connection into the one to serve
  // (a TLS server side, for example); nullptr drops it.
  explicit scriptServer(Handler h, std::function<std::unique_ptr<Conn>(std::unique_ptr<Conn>)> wrap = nullptr)
      : h_(std::move(h)), wrap_(std::move(wrap)) {
    auto l = ListenTCP("127.0.0.1", 0);
    if (!l) return;
    l_ = std::move(*l);
    accept_ = std::thread([this] { acceptLoop(); });
  }
  ~scriptServer() { Close(); }

  void Close() {
    if (!l_) return;
    l_->Close();
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      for (auto& c : conns_) c->Close();
    }
    if (accept_.joinable()) accept_.join();
    for (auto& t : servers_) t.join();
    servers_.clear();
  }

  uint16_t Port() const { return l_ ? l_->Port() : 0; }
  std::string URL(std::string_view path = "/") const {
    return Sprintf("http://127.0.0.1:%d%s", Port(), path);
  }

  int Accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until n requests have arrived in all.
  void WaitRequests(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return requests_.size() >= n; });
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto c = l_->Accept();
      if (!c) return;
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        accepted_++;
      }
      std::unique_ptr<Conn> raw = std::move(*c);
      std::lock_guard lock(mu_);
      servers_.emplace_back([this, raw = std::shared_ptr<Conn>(std::move(raw))]() mutable { serve(raw); });
    }
  }

  void serve(std::shared_ptr<Conn> raw) {
    std::shared_ptr<Conn> c = raw;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      conns_.push_back(raw);
    }
    if (wrap_) {
      auto w = wrap_(std::make_unique<ForwardingConn>(raw));
      if (!w) return;
      c = std::move(w);
    }
    std::string in;
    char buf[16384];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        auto n = c->Read(buf);
        if (!n) return;
        in.append(buf, *n);
      }
      size_t len = 0;
      if (size_t cl = in.find("\r\nContent-Length: "); cl != std::string::npos && cl < end)
        len = std::stoul(in.substr(cl + 18));
      while (in.size() < end + 4 + len) {
        auto n = c->Read(buf);
        if (!n) return;
        in.append(buf, *n);
      }
      std::string req = in.substr(0, end + 4 + len);
      in.erase(0, end + 4 + len);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        cv_.notify_all();
      }
      std::string out = h_(req);
      if (out.empty()) {
        // Unanswered: wait for the client or the server to end it.
        while (c->Read(buf)) {
        }
        return;
      }
      if (!c->Write(out)) return;
      if (out.find("Connection: close") != std::string::npos) {
        c->Close();
        return;
      }
    }
  }

  Handler h_;
  std::function<std::unique_ptr<Conn>(std::unique_ptr<Conn>)> wrap_;
  std::unique_ptr<Listener> l_;
  std::thread accept_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int accepted_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::string> requests_;
  std::vector<std::thread> servers_;
};

// "HTTP/1.1 200 OK" with a sized body.
inline std::string okResponse(std::string_view body, std::string_view extra = "") {
  return Sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n%s", body.size(), extra, body);
}

}  // namespace wy::net::http1::testing

#include "cmd/wyrelink-gui/diag/debug_pprof.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/executor.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "types/logger/logger.h"

namespace wy::gui {

namespace {

constexpr size_t kMaxRequestHead = 8192;

struct Page {
  std::string contentType;
  std::string body;
};

std::string indexPage() {
  return "<html><head><title>/debug/pprof/</title></head><body>\n"
         "/debug/pprof/<br>\n<br>\n"
         "<a href=\"cmdline\">cmdline</a>: the command line of this process<br>\n"
         "<a href=\"goroutine?debug=1\">goroutine</a>: the running tasks<br>\n"
         "<a href=\"heap?debug=1\">heap</a>: memory in use and peak resident set<br>\n"
         "</body></html>\n";
}

std::string tasksPage() {
  std::vector<std::string> names = RunningTaskNames();
  std::sort(names.begin(), names.end());
  std::map<std::string, int> counts;
  for (const auto& n : names) counts[n]++;
  std::string out = Sprintf("tasks: total %d\n", static_cast<int>(names.size()));
  for (const auto& [name, n] : counts) out += Sprintf("%d @ %s\n", n, name);
  return out;
}

std::string heapPage() {
  auto m = types::logger::detail::memoryFigures();
  return Sprintf("# in use: %.1f MiB\n# peak resident set: %.1f MiB\n", m.inUseMiB, m.peakRSSMiB);
}

// The page for a path, or none: nothing outside the few pages is served.
std::optional<Page> pageFor(std::string_view path, const std::vector<std::string>& cmdline) {
  if (size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (path == "/debug/pprof/") return Page{"text/html; charset=utf-8", indexPage()};
  if (path == "/debug/pprof/cmdline") {
    std::string body;
    for (size_t i = 0; i < cmdline.size(); ++i) body += (i ? std::string(1, '\0') : "") + cmdline[i];
    return Page{"text/plain; charset=utf-8", body};
  }
  if (path == "/debug/pprof/goroutine") return Page{"text/plain; charset=utf-8", tasksPage()};
  if (path == "/debug/pprof/heap") return Page{"text/plain; charset=utf-8", heapPage()};
  return std::nullopt;
}

void writeResponse(net::Conn& c, int code, std::string_view status, const Page& p) {
  std::string head = Sprintf(
      "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n"
      "Connection: close\r\n\r\n",
      code, status, p.contentType, static_cast<int>(p.body.size()));
  (void)c.Write(head + p.body);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return lower(x) == lower(y);
  });
}

// The value of a header of the request head (its first occurrence), trimmed.
std::optional<std::string_view> header(std::string_view head, std::string_view name) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    size_t end = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, end - at - 2);
    at = end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalFoldASCII(line.substr(0, colon), name)) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }
  return std::nullopt;
}

// Why a request does not come from this machine's own callers, or nothing.
// A browser page that reaches the port through a name of its own (DNS
// rebinding) sends that name as Host; a page of another origin says so in
// Origin or Sec-Fetch-Site.
std::optional<std::string> refusal(std::string_view head, uint16_t port) {
  auto ours = [port](std::string_view hostPort) {
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
      if (equalFoldASCII(hostPort, Sprintf("%s:%d", host, port))) return true;
    }
    return false;
  };
  auto host = header(head, "Host");
  if (!host) return "no Host";
  if (!ours(*host)) return Sprintf("Host %q", *host);
  if (auto origin = header(head, "Origin")) {
    std::string_view o = *origin;
    if (!o.starts_with("http://") || !ours(o.substr(7))) return Sprintf("Origin %q", o);
  }
  if (auto site = header(head, "Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") {
    return Sprintf("Sec-Fetch-Site %q", *site);
  }
  return std::nullopt;
}

void serveConn(net::Conn& c, uint16_t port, const std::vector<std::string>& cmdline,
               const DebugLimits& limits, const types::logger::Logf& logRefusal) {
  // The answer starts by the end of the read limit at the latest and then has
  // its own limit.
  auto start = std::chrono::steady_clock::now();
  c.SetReadDeadline(start + limits.readTimeout);
  c.SetWriteDeadline(start + limits.readTimeout + limits.writeTimeout);
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead) {
      writeResponse(c, 431, "Request Header Fields Too Large", {"text/plain; charset=utf-8", "too large\n"});
      return;
    }
    auto n = c.Read(buf);
    if (!n || *n == 0) return;
    head.append(buf, *n);
  }
  std::string_view line(head.data(), head.find("\r\n"));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    writeResponse(c, 400, "Bad Request", {"text/plain; charset=utf-8", "bad request\n"});
    return;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto why = refusal(head, port)) {
    logRefusal("diagnostics: refused a request with %s", *why);
    writeResponse(c, 403, "Forbidden", {"text/plain; charset=utf-8", "forbidden\n"});
    return;
  }
  if (method != "GET" && method != "HEAD") {
    writeResponse(c, 405, "Method Not Allowed", {"text/plain; charset=utf-8", "method not allowed\n"});
    return;
  }
  if (auto page = pageFor(path, cmdline)) {
    if (method == "HEAD") page->body.clear();
    writeResponse(c, 200, "OK", *page);
  } else {
    writeResponse(c, 404, "Not Found", {"text/plain; charset=utf-8", "404 page not found\n"});
  }
}

}  // namespace

Error serveDebugOn(net::Listener& ln, std::vector<std::string> cmdline, DebugLimits limits) {
  limits.maxConns = std::max<size_t>(limits.maxConns, 1);
  // One worker per connection slot, so a connection never waits behind
  // another one's time limit once it has been accepted.
  Executor workers("debug conn", limits.maxConns);
  const uint16_t port = ln.Port();
  // A page that keeps trying must not fill the log.
  const types::logger::Logf logRefusal =
      types::logger::RateLimitedFn(types::logger::StdLogf(), std::chrono::minutes(1), 3, 4);
  std::mutex mu;
  std::condition_variable slotFreed;
  size_t active = 0;
  Error err;
  for (;;) {
    {
      // With every slot taken, later clients wait in the listen backlog.
      std::unique_lock lock(mu);
      slotFreed.wait(lock, [&] { return active < limits.maxConns; });
    }
    auto c = ln.Accept();
    if (!c) {
      err = c.error();
      break;
    }
    {
      std::lock_guard lock(mu);
      ++active;
    }
    // One request per connection; the pages are small and answered at once.
    std::shared_ptr<net::Conn> conn = std::move(*c);
    workers.Post([&, conn] {
      serveConn(*conn, port, cmdline, limits, logRefusal);
      conn->Close();
      std::lock_guard lock(mu);
      --active;
      slotFreed.notify_one();
    });
  }
  workers.Close();  // the connections in hand end within their time limits
  return err;
}

Error serveDebug(uint16_t port, std::vector<std::string> cmdline) {
  auto ln = net::ListenTCP("127.0.0.1", port);
  if (!ln) return ln.error();
  return serveDebugOn(**ln, std::move(cmdline));
}

void startDebugListener(uint16_t port, std::vector<std::string> cmdline) {
  Go("debug listener", [port, cmdline = std::move(cmdline)] {
    if (Error err = serveDebug(port, cmdline)) stdlog::Printf("%v", err);
  });
}

}  // namespace wy::gui

#include "tools/logcatcher/catcher.h"

#include <zstd.h>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/task.h"
#include "logtail/id.h"
#include "net/conn.h"
#include "tools/logcatcher/tls.h"
#include "tools/toolkit/args.h"
#include "tools/toolkit/http_head.h"
#include "types/jsonx/value.h"

namespace wy::tools::logcatcher {

namespace {

constexpr std::string_view kUsage =
    "usage: logcatcher [options]\n"
    "\n"
    "A stand-in for the log collection service on 127.0.0.1: takes the uploader's\n"
    "batches (POST /c/<collection>/<private id>, plain or Zstandard) and keeps every\n"
    "record, one JSON object per line, per log ID.\n"
    "\n"
    "  --port N              TCP port (default 0: a free one; the URL is printed)\n"
    "  --dir DIR             append records to DIR/<public id>.jsonl\n"
    "  --cert FILE           serve HTTPS with this certificate chain (PEM)...\n"
    "  --key FILE            ...and this key (PEM); both or neither\n"
    "  --max-body BYTES      larger bodies get 413 (default 16777216)\n"
    "  --fail-status CODE    the answer of failed requests (default 500)\n"
    "  --fail-count N        fail the next N requests\n"
    "  --fail-for SECONDS    fail every request that long after start\n"
    "  --drop-count N        close the connection of the next N requests unanswered\n"
    "  --drop-for SECONDS    close every request's connection unanswered that long\n"
    "  --delay SECONDS       wait that long before each answer\n"
    "  --help                this text\n";

constexpr size_t kMaxHead = 64 << 10;
constexpr std::string_view kUploadPrefix = "/c/";
constexpr size_t kMaxCollection = 256;

using Clock = std::chrono::steady_clock;

struct response {
  int code = 200;
  std::string body;  // a short reason for anything but 200
};

std::optional<size_t> parseSize(std::string_view v) {
  size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// A collection is a dotted name: letters, digits, '-' and '_' between dots.
bool validCollection(std::string_view c) {
  if (c.empty() || c.size() > kMaxCollection || c.front() == '.' || c.back() == '.') return false;
  char prev = 0;
  for (char ch : c) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '-' || ch == '_' || ch == '.';
    if (!ok || (ch == '.' && prev == '.')) return false;
    prev = ch;
  }
  return true;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// What one upload address names.
struct target {
  std::string collection;
  std::string publicID;
};

std::expected<target, std::string> parseTarget(std::string_view path) {
  path.remove_prefix(kUploadPrefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::unexpected("want /c/<collection>/<private id>");
  std::string_view coll = path.substr(0, slash), id = path.substr(slash + 1);
  if (!validCollection(coll)) return std::unexpected(Sprintf("bad collection name %q", coll));
  if (id.size() != 64 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::unexpected(std::string("bad private ID: want 64 hexadecimal digits"));
  }
  auto priv = logtail::PrivateID::FromText(id);
  if (!priv) return std::unexpected(priv.error().Message());
  return target{std::string(coll), logtail::PublicID::Of(*priv).String()};
}

// The batch's body as sent: decoded when it came compressed.
std::expected<std::string, response> decodeBody(const HTTPRequest& r, std::string body, size_t maxBody) {
  auto enc = r.header.find("content-encoding");
  if (enc == r.header.end() || enc->second.empty() || ToLower(enc->second) == "identity") return body;
  if (ToLower(enc->second) != "zstd") {
    return std::unexpected(response{400, Sprintf("unsupported Content-Encoding %q", enc->second)});
  }
  auto origIt = r.header.find("orig-content-length");
  if (origIt == r.header.end()) {
    return std::unexpected(response{400, "zstd body without Orig-Content-Length"});
  }
  auto orig = parseSize(origIt->second);
  if (!orig) return std::unexpected(response{400, Sprintf("bad Orig-Content-Length %q", origIt->second)});
  if (*orig > maxBody) {
    return std::unexpected(response{413, Sprintf("Orig-Content-Length %d is above %d", *orig, maxBody)});
  }
  std::string out(*orig, '\0');
  const size_t n = ZSTD_decompress(out.data(), out.size(), body.data(), body.size());
  if (ZSTD_isError(n)) {
    return std::unexpected(response{400, Sprintf("bad zstd body: %s", ZSTD_getErrorName(n))});
  }
  if (n != *orig) {
    return std::unexpected(
        response{400, Sprintf("Orig-Content-Length %d does not match the %d bytes decoded", *orig, n)});
  }
  return out;
}

// The batch's records, each as one compact JSON object.
std::expected<std::vector<std::string>, response> parseBatch(std::string_view body) {
  using types::jsonx::Value;
  Value batch;
  if (Error err = types::jsonx::DecodeText(Tolerant(body), batch)) {
    return std::unexpected(response{400, Sprintf("batch is not JSON: %v", err)});
  }
  if (!batch.IsArray()) return std::unexpected(response{400, "batch is not a JSON array"});
  std::vector<std::string> records;
  records.reserve(batch.AsArray().size());
  for (size_t i = 0; i < batch.AsArray().size(); i++) {
    const Value& rec = batch.AsArray()[i];
    if (!rec.IsObject()) {
      return std::unexpected(response{400, Sprintf("record %d is not a JSON object", i)});
    }
    std::string text;
    (void)types::jsonx::Encode(rec, text, {.htmlSafe = false, .replaceBadUtf8 = true});
    records.push_back(std::move(text));
  }
  return records;
}

struct logState {
  Counts counts;
  std::vector<std::string> records;
};

}  // namespace

std::string Tolerant(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size(); i++) {
    const char ch = s[i];
    const auto u = static_cast<unsigned char>(ch);
    if (!inString) {
      inString = ch == '"';
      out += ch;
    } else if (ch == '"') {
      inString = false;
      out += ch;
    } else if (ch == '\\' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x20 &&
               static_cast<unsigned char>(s[i + 1]) < 0x80) {
      out += ch;
      out += s[++i];
    } else if (u < 0x20) {
      out += Sprintf("\\u%04x", static_cast<int>(u));
    } else if (u < 0x80) {
      out += ch;
    } else if (size_t n = utf8Len(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n - 1;
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> ParseBatch(std::string_view body) {
  auto records = parseBatch(body);
  if (!records) return std::unexpected(records.error().body);
  return std::move(*records);
}

std::string Usage() { return std::string(kUsage); }

std::expected<Args, Error> ParseArgs(std::span<const std::string> args) {
  static constexpr std::string_view kKnown[] = {"--port",       "--dir",         "--cert",       "--key",
                                                "--max-body",   "--fail-status", "--fail-count", "--fail-for",
                                                "--drop-count", "--drop-for",    "--delay"};
  auto split = SplitOptions(args, kKnown);
  if (!split) return std::unexpected(split.error());
  Args a;
  a.help = split->help;
  Options& o = a.opts;
  for (const auto& [opt, value] : split->opts) {
    std::expected<long long, Error> n = 0;
    if (opt == "--port") {
      if ((n = ParseInt(opt, value, 0, 65535))) o.port = static_cast<uint16_t>(*n);
    } else if (opt == "--max-body") {
      if ((n = ParseInt(opt, value, 1, 1LL << 32))) o.maxBody = static_cast<size_t>(*n);
    } else if (opt == "--fail-status") {
      if ((n = ParseInt(opt, value, 400, 599))) o.failStatus = static_cast<int>(*n);
    } else if (opt == "--fail-count" || opt == "--drop-count") {
      if ((n = ParseInt(opt, value, 0, 1000000000))) {
        (opt == "--fail-count" ? o.failCount : o.dropCount) = static_cast<int>(*n);
      }
    } else if (opt == "--fail-for" || opt == "--drop-for" || opt == "--delay") {
      auto d = ParseSeconds(opt, value);
      if (!d) return std::unexpected(d.error());
      (opt == "--fail-for" ? o.failFor : opt == "--drop-for" ? o.dropFor : o.delay) = *d;
    } else {
      if (value.empty()) return std::unexpected(Errorf("%s must not be empty", opt));
      (opt == "--dir" ? o.dir : opt == "--cert" ? o.certFile : o.keyFile) = value;
    }
    if (!n) return std::unexpected(n.error());
  }
  if (o.certFile.empty() != o.keyFile.empty()) {
    return std::unexpected(Error::New("--cert and --key go together"));
  }
  return a;
}

struct Catcher::impl {
  impl(Options o, LineFn out) : opts(std::move(o)), logLine(std::move(out)) {
    std::tie(life, cancelLife) = WithCancel(Background());
  }

  void log(std::string_view line) {
    if (!logLine) return;
    std::lock_guard lock(logMu);
    logLine(line);
  }

  void serveConn(std::shared_ptr<net::Conn> c, int id);
  // The answer to one request whose body was read; nothing: drop the connection.
  std::optional<response> handle(const HTTPRequest& r, std::string body, int connID);
  response upload(const HTTPRequest& r, const target& t, std::string body);
  // Keeps the records of one batch; false when the file could not take them.
  bool store(const target& t, std::vector<std::string> records);

  enum class fault { none, drop, fail };
  // Decides the fault for one request and counts it down.
  std::pair<fault, int> takeFault();

  Options opts;
  LineFn logLine;
  std::mutex logMu;
  Context life;  // ends with Close
  CancelFunc cancelLife;
  TaskGroup tasks;
  std::unique_ptr<net::Listener> listener;
  std::unique_ptr<TLSServer> tls;
  uint16_t port = 0;

  std::mutex connMu;  // guards the fields up to mu
  std::map<int, std::shared_ptr<net::Conn>> open;
  int lastConnID = 0;
  bool closing = false;

  mutable std::mutex mu;  // guards the rest
  mutable std::condition_variable changed;
  int requests = 0;
  std::map<std::string, logState> logs;  // by public ID
  int failLeft = 0, dropLeft = 0, failStatus = 500;
  Clock::time_point failUntil{}, dropUntil{};
  Duration delay{};
};

std::pair<Catcher::impl::fault, int> Catcher::impl::takeFault() {
  std::lock_guard lock(mu);
  const auto now = Clock::now();
  if (dropLeft > 0 || now < dropUntil) {
    if (dropLeft > 0) dropLeft--;
    return {fault::drop, 0};
  }
  if (failLeft > 0 || now < failUntil) {
    if (failLeft > 0) failLeft--;
    return {fault::fail, failStatus};
  }
  return {fault::none, 0};
}

bool Catcher::impl::store(const target& t, std::vector<std::string> records) {
  std::lock_guard lock(mu);
  if (!opts.dir.empty()) {
    const std::string file = opts.dir + "/" + t.publicID + ".jsonl";
    std::string text;
    for (const auto& r : records) text += r + "\n";
    std::FILE* f = std::fopen(file.c_str(), "ab");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
      log(Sprintf("cannot append to %s", file));
      return false;
    }
  }
  logState& s = logs[t.publicID];
  s.counts.batches++;
  s.counts.records += static_cast<int>(records.size());
  for (auto& r : records) s.records.push_back(std::move(r));
  changed.notify_all();
  return true;
}

response Catcher::impl::upload(const HTTPRequest& r, const target& t, std::string body) {
  auto decoded = decodeBody(r, std::move(body), opts.maxBody);
  if (!decoded) return decoded.error();
  auto records = parseBatch(*decoded);
  if (!records) return records.error();
  const size_t n = records->size();
  if (!store(t, std::move(*records))) return {500, "cannot store the records"};
  log(Sprintf("upload %s %s: %d records", t.collection, t.publicID, n));
  return {200, ""};
}

std::optional<response> Catcher::impl::handle(const HTTPRequest& r, std::string body, int connID) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  std::optional<target> t;
  response bad;
  if (!path.starts_with(kUploadPrefix)) {
    bad = {404, "not found"};
  } else if (r.method != "POST") {
    bad = {405, "want POST"};
  } else if (auto parsed = parseTarget(path)) {
    t = std::move(*parsed);
    std::lock_guard lock(mu);
    logs[t->publicID].counts.requests++;
  } else {
    bad = {400, parsed.error()};
  }

  auto [f, status] = takeFault();
  if (f == fault::drop) {
    log(Sprintf("conn %d: %s %s: dropped", connID, r.method, t ? t->publicID : path));
    return std::nullopt;
  }
  Duration wait;
  {
    std::lock_guard lock(mu);
    wait = delay;
  }
  if (wait > Duration::zero()) {
    auto [ctx, cancel] = WithTimeout(life, wait);
    ctx.Done().Wait();
    cancel();
    if (life.Err()) return std::nullopt;
  }
  if (f == fault::fail) {
    log(Sprintf("conn %d: %s %s: failed with %d", connID, r.method, t ? t->publicID : path, status));
    return response{status, "fault injected"};
  }
  if (!t) {
    log(Sprintf("conn %d: %s %s: %d %s", connID, r.method, path, bad.code, bad.body));
    return bad;
  }
  response res = upload(r, *t, std::move(body));
  if (res.code != 200) log(Sprintf("conn %d: upload %s: %d %s", connID, t->publicID, res.code, res.body));
  return res;
}

void Catcher::impl::serveConn(std::shared_ptr<net::Conn> c, int id) {
  std::string in;
  std::array<char, 16 << 10> buf;
  auto answer = [&](const response& res, bool keep) {
    const std::string body = res.body.empty() ? "" : res.body + "\n";
    std::string out =
        Sprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %d\r\n",
                res.code, StatusText(res.code), body.size());
    if (!keep) out += "Connection: close\r\n";
    out += "\r\n" + body;
    return c->Write(out).has_value();
  };
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > kMaxHead) {
        answer({431, "request head too large"}, false);
        return;
      }
      auto n = c->Read(buf);
      if (!n) return;
      in.append(buf.data(), *n);
    }
    auto req = ParseHead(std::string_view(in).substr(0, end));
    in.erase(0, end + 4);
    {
      std::lock_guard lock(mu);
      requests++;
      changed.notify_all();
    }
    if (!req || !req->proto.starts_with("HTTP/1.")) {
      answer({400, "malformed request"}, false);
      return;
    }
    if (req->header.contains("transfer-encoding")) {
      answer({501, "send a Content-Length, not Transfer-Encoding"}, false);
      return;
    }
    size_t bodyLen = 0;
    if (auto it = req->header.find("content-length"); it != req->header.end()) {
      auto n = parseSize(it->second);
      if (!n) {
        answer({400, "bad Content-Length"}, false);
        return;
      }
      bodyLen = *n;
    } else if (req->method == "POST") {
      answer({411, "want Content-Length"}, false);
      return;
    }
    if (bodyLen > opts.maxBody) {
      log(Sprintf("conn %d: body of %d bytes refused", id, bodyLen));
      answer({413, Sprintf("body above %d bytes", opts.maxBody)}, false);
      return;
    }
    while (in.size() < bodyLen) {
      auto n = c->Read(buf);
      if (!n) return;
      in.append(buf.data(), *n);
    }
    std::string body = in.substr(0, bodyLen);
    in.erase(0, bodyLen);

    const bool keep = req->KeepAlive();
    auto res = handle(*req, std::move(body), id);
    if (!res || !answer(*res, keep) || !keep) return;
  }
}

Catcher::Catcher(Options opts, LineFn out) : p_(std::make_unique<impl>(std::move(opts), std::move(out))) {
  p_->failStatus = p_->opts.failStatus;
  p_->failLeft = p_->opts.failCount;
  p_->dropLeft = p_->opts.dropCount;
  p_->delay = p_->opts.delay;
}

Catcher::~Catcher() { Close(); }

Error Catcher::Start() {
  if (!p_->opts.certFile.empty()) {
    auto t = NewTLSServer(p_->opts.certFile, p_->opts.keyFile);
    if (!t) return t.error();
    p_->tls = std::move(*t);
  }
  if (!p_->opts.dir.empty()) {
    if (Error err = MkdirAll(p_->opts.dir, 0755)) return err;
  }
  auto l = net::ListenTCP("127.0.0.1", p_->opts.port);
  if (!l) return l.error();
  p_->listener = std::move(*l);
  p_->port = p_->listener->Port();
  {
    // Timed faults count from here.
    std::lock_guard lock(p_->mu);
    const auto now = Clock::now();
    if (p_->opts.failFor > Duration::zero()) p_->failUntil = now + p_->opts.failFor;
    if (p_->opts.dropFor > Duration::zero()) p_->dropUntil = now + p_->opts.dropFor;
  }
  p_->log("listening on " + URL());
  p_->tasks.Go("logcatcher accept", [p = p_.get()] {
    for (;;) {
      auto accepted = p->listener->Accept();
      if (!accepted) return;
      std::shared_ptr<net::Conn> c = p->tls ? p->tls->Wrap(std::move(*accepted)) : std::move(*accepted);
      std::lock_guard lock(p->connMu);
      if (p->closing) {
        c->Close();
        continue;
      }
      const int id = ++p->lastConnID;
      p->open[id] = c;
      p->tasks.Go("logcatcher conn", [p, c, id] {
        p->serveConn(c, id);
        c->Close();
        std::lock_guard l(p->connMu);
        p->open.erase(id);
      });
    }
  });
  return {};
}

uint16_t Catcher::Port() const { return p_->port; }

std::string Catcher::URL() const {
  return Sprintf("%s://127.0.0.1:%d", p_->tls ? "https" : "http", static_cast<int>(p_->port));
}

void Catcher::Close() {
  p_->cancelLife();
  {
    std::lock_guard lock(p_->connMu);
    if (!p_->closing) {
      p_->closing = true;
      if (p_->listener) p_->listener->Close();
      for (auto& [id, c] : p_->open) c->Close();
    }
  }
  p_->tasks.Wait();
}

void Catcher::FailNext(int n, int status) {
  std::lock_guard lock(p_->mu);
  p_->failLeft = n;
  p_->failUntil = {};
  p_->failStatus = status;
}

void Catcher::FailFor(Duration d, int status) {
  std::lock_guard lock(p_->mu);
  p_->failLeft = 0;
  p_->failUntil = Clock::now() + d;
  p_->failStatus = status;
}

void Catcher::DropNext(int n) {
  std::lock_guard lock(p_->mu);
  p_->dropLeft = n;
  p_->dropUntil = {};
}

void Catcher::DropFor(Duration d) {
  std::lock_guard lock(p_->mu);
  p_->dropLeft = 0;
  p_->dropUntil = Clock::now() + d;
}

void Catcher::SetDelay(Duration d) {
  std::lock_guard lock(p_->mu);
  p_->delay = d;
}

void Catcher::Heal() {
  std::lock_guard lock(p_->mu);
  p_->failLeft = p_->dropLeft = 0;
  p_->failUntil = p_->dropUntil = {};
  p_->delay = {};
}

int Catcher::Requests() const {
  std::lock_guard lock(p_->mu);
  return p_->requests;
}

bool Catcher::WaitRequests(int n, Duration timeout) const {
  std::unique_lock lock(p_->mu);
  return p_->changed.wait_for(lock, timeout, [&] { return p_->requests >= n; });
}

std::vector<std::string> Catcher::LogIDs() const {
  std::lock_guard lock(p_->mu);
  std::vector<std::string> ids;
  for (const auto& [id, s] : p_->logs) {
    if (!s.records.empty()) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> Catcher::Records(std::string_view publicID) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->logs.find(std::string(publicID));
  return it == p_->logs.end() ? std::vector<std::string>{} : it->second.records;
}

Counts Catcher::CountsFor(std::string_view publicID) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->logs.find(std::string(publicID));
  return it == p_->logs.end() ? Counts{} : it->second.counts;
}

int Catcher::Count(std::string_view publicID, std::string_view needle) const {
  int n = 0;
  for (const auto& r : Records(publicID)) n += r.find(needle) != std::string::npos;
  return n;
}

bool Catcher::WaitFor(std::string_view publicID, std::string_view needle, Duration timeout) const {
  std::unique_lock lock(p_->mu);
  const std::string id(publicID);
  size_t seen = 0;  // records already looked at
  return p_->changed.wait_for(lock, timeout, [&] {
    auto it = p_->logs.find(id);
    if (it == p_->logs.end()) return false;
    const auto& recs = it->second.records;
    for (; seen < recs.size(); seen++) {
      if (recs[seen].find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

}  // namespace wy::tools::logcatcher

#include "cmd/wyrelink-gui/webview/bridge.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/fmt.h"
#include "base/stdlog.h"

namespace wy::webview {

const Error ErrArgumentsMismatch = Error::New("function arguments mismatch");

namespace detail {

Error rangeError(std::string_view text, std::string_view type) {
  return Error::New(Sprintf("number %s overflows the parameter's %s type", text, type));
}

Error unsupportedFloat(double v) { return Error::New(Sprintf("json: unsupported value: %v", v)); }

}  // namespace detail

namespace {

namespace jsonx = types::jsonx;

// What a page's call sends.
struct rpcMessage {
  int64_t ID = 0;
  std::string Method;
  std::vector<std::string> Params;  // each argument's JSON, undecoded
};

Error decodeMessage(std::string_view text, rpcMessage& msg) {
  jsonx::Reader r(text);
  const jsonx::Kind kind = r.Peek();
  if (r.Ok() && kind != jsonx::Kind::kObject && kind != jsonx::Kind::kNull) {
    return Error::New(Sprintf("cannot read an RPC message from %q", r.RestWord()));
  }
  static constexpr std::array<std::string_view, 3> kNames = {"id", "method", "params"};
  jsonx::ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        jsonx::ReadJSON(r, msg.ID);
        break;
      case 1:
        jsonx::ReadJSON(r, msg.Method);
        break;
      default:
        msg.Params.clear();
        if (r.TryNull() || !r.BeginArray()) break;
        while (r.NextElement()) msg.Params.emplace_back(r.Skip());
        break;
    }
  });
  r.ExpectEnd();
  return r.Err();
}

std::string replyScript(int64_t id, std::string_view how, std::string_view json) {
  const std::string slot = Sprintf("window._rpc[%d]", id);
  return Sprintf("%s.%s(%s); %s = undefined", slot, how, json, slot);
}

// The body after "var name = ...;": window._rpc holds each pending call's
// promise functions under its sequence number until the host answers.
constexpr std::string_view kStubBody = R"js(
  var RPC = window._rpc = (window._rpc || {nextSeq: 1});
  window[name] = function() {
    var seq = RPC.nextSeq++;
    var params = Array.prototype.slice.call(arguments);
    var promise = new Promise(function(resolve, reject) {
      RPC[seq] = {resolve: resolve, reject: reject};
    });
    window.external.invoke(JSON.stringify({id: seq, method: name, params: params}));
    return promise;
  };
})())js";

bool schemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// How a refused address appears in the log: its origin, cut short (a page
// made from text has its whole text as its origin).
std::string shown(std::string_view url) {
  constexpr size_t kMax = 80;
  std::string o = Origin(url);
  if (o.size() > kMax) {
    o.resize(kMax);
    o += "...";
  }
  return o;
}

// s with every %XX escape replaced by its byte. An engine may escape the
// address of a document it was given otherwise than we did (data: pages).
std::string unescaped(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Origin(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
      !std::all_of(url.begin(), url.begin() + static_cast<ptrdiff_t>(colon), schemeChar)) {
    return std::string(url);  // no scheme: only this very text
  }
  const std::string scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Local files share no origin with each other: each is its own.
  if (scheme == "file" || !rest.starts_with("//")) return scheme + ":" + unescaped(rest);
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return {};
    if (!after.empty()) port = after.substr(1);
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return scheme + ":" + unescaped(url.substr(colon + 1));
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
  if (port.size() > 5) return {};
  std::string out = scheme + "://" + lower(host);
  if (!port.empty() && port != defaultPort(scheme)) {
    out += ":";
    out += port;
  }
  return out;
}

bool SameOrigin(std::string_view home, std::string_view url) {
  const std::string h = Origin(home);
  return !h.empty() && h == Origin(url);
}

std::string ResolveScript(int64_t id, std::string_view json) { return replyScript(id, "resolve", json); }

std::string RejectScript(int64_t id, std::string_view text) {
  std::string quoted;
  jsonx::AppendQuoted(quoted, text);
  return replyScript(id, "reject", quoted);
}

std::string StubScript(std::string_view name) {
  std::string js = "(function() { var name = ";
  jsonx::AppendQuoted(js, name);
  js += ";";
  js += kStubBody;
  return js;
}

std::expected<std::string, Error> Bridge::Bind(std::string_view name, Binding fn) {
  if (!fn.call) return std::unexpected(Error::New("only functions can be bound"));
  {
    std::lock_guard l(m_);
    bindings_.insert_or_assign(std::string(name), std::make_shared<const Binding>(std::move(fn)));
  }
  return StubScript(name);
}

void Bridge::SetHome(std::string_view url) {
  std::lock_guard l(m_);
  home_ = url;
}

void Bridge::SetOpener(std::function<void(std::string_view url)> open) {
  std::lock_guard l(m_);
  opener_ = std::move(open);
}

void Bridge::logRefusal(std::string line) {
  {
    std::lock_guard l(m_);
    if (line == lastRefusal_) return;
    lastRefusal_ = line;
  }
  stdlog::Printf("%s", line);
}

void Bridge::handOver(std::string_view url, bool userInitiated) {
  if (!userInitiated || url.empty()) return;
  std::function<void(std::string_view)> open;
  {
    std::lock_guard l(m_);
    open = opener_;
  }
  if (open) open(url);
}

bool Bridge::AllowNavigation(std::string_view url, bool userInitiated) {
  {
    std::lock_guard l(m_);
    if (SameOrigin(home_, url)) return true;
  }
  logRefusal(Sprintf("webview: refused to show %s in the window", shown(url)));
  handOver(url, userInitiated);
  return false;
}

void Bridge::RefuseNewWindow(std::string_view url, bool userInitiated) {
  logRefusal(Sprintf("webview: refused a new window for %s", shown(url)));
  handOver(url, userInitiated);
}

bool Bridge::Handle(std::string_view message, std::string_view documentURL) {
  bool ours;
  {
    std::lock_guard l(m_);
    ours = SameOrigin(home_, documentURL);
  }
  if (!ours) {
    logRefusal(Sprintf("webview: refused a call from %s", shown(documentURL)));
    return false;
  }
  rpcMessage msg;
  if (Error err = decodeMessage(message, msg)) {
    stdlog::Printf("invalid RPC message: %v", err);
    return true;
  }
  std::shared_ptr<const Binding> fn;
  {
    std::lock_guard l(m_);
    if (auto it = bindings_.find(msg.Method); it != bindings_.end()) fn = it->second;
  }
  std::expected<std::string, Error> result = std::string("null");
  if (fn) {
    const size_t n = msg.Params.size();
    if (fn->variadic ? n < fn->arity : n != fn->arity) {
      result = std::unexpected(ErrArgumentsMismatch);
    } else {
      // The function runs outside m_: it may bind further names.
      result = fn->call(msg.Params);
    }
  }
  // A hand-made Binding's text must still be one JSON value before it goes
  // into the page's script.
  if (result && !jsonx::Valid(*result)) {
    result = std::unexpected(Error::New("json: the function's result is not a JSON value"));
  }
  reply_(result ? ResolveScript(msg.ID, EscapeJSONForHTML(*result))
                : RejectScript(msg.ID, result.error().Message()));
  return true;
}

}  // namespace wy::webview

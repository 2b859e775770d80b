#include "cmd/wyrelink-gui/lib/renderer/webview/bridge.h"

#include <array>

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

}  // namespace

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

void Bridge::Handle(std::string_view message) {
  rpcMessage msg;
  if (Error err = decodeMessage(message, msg)) {
    stdlog::Printf("invalid RPC message: %v", err);
    return;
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
  if (result && !nlohmann::json::accept(*result)) {
    result = std::unexpected(Error::New("json: the function's result is not a JSON value"));
  }
  reply_(result ? ResolveScript(msg.ID, EscapeJSONForHTML(*result))
                : RejectScript(msg.ID, result.error().Message()));
}

}  // namespace wy::webview

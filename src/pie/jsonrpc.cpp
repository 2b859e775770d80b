// JSON-RPC 1.0 over a stream, one JSON value a line, for both ends.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <future>

#include "base/fmt.h"
#include "base/logsafe.h"
#include "base/task.h"
#include "pie/pie.h"
#include "pie/pie_internal.h"
#include "types/jsonx/jsonx.h"

namespace wy::pie {

namespace jsonx = types::jsonx;

const Error ErrShutdown = Error::New("connection is shut down");

namespace {

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Checks that text is exactly one JSON value and puts it on one line, in
// place: a raw line end can only stand between tokens, where a blank does as
// well.
Error toOneLine(std::string& text) {
  jsonx::Reader r(text);
  r.Skip();
  r.ExpectEnd();
  if (!r.Ok()) return r.Err();
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return {};
}

struct request {
  std::string method;
  std::string id = "null";            // as received, echoed in the reply
  std::optional<std::string> params;  // the raw array
};

// One request line; an error when it is not a request object at all, which
// ends the link.
std::expected<request, Error> decodeRequest(std::string_view line) {
  static constexpr std::array<std::string_view, 3> kNames{"method", "params", "id"};
  request req;
  jsonx::Reader r(line);
  if (r.Peek() != jsonx::Kind::kObject)
    return std::unexpected(Errorf("rpc: cannot decode request: %q", LogExcerpt(line)));
  jsonx::ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        jsonx::ReadJSON(r, req.method);
        break;
      case 1:
        if (r.TryNull()) {
          req.params.reset();
        } else {
          req.params = std::string(r.Skip());
        }
        break;
      default:
        req.id = std::string(r.Skip());
        break;
    }
  });
  r.ExpectEnd();
  if (!r.Ok()) return std::unexpected(Errorf("rpc: cannot decode request: %v", r.Err()));
  return req;
}

// The one element of a params array.
std::expected<std::string_view, Error> singleParam(std::string_view params) {
  jsonx::Reader r(params);
  std::string_view value;
  int n = 0;
  if (r.BeginArray()) {
    while (r.NextElement()) {
      value = r.Skip();
      n++;
    }
  }
  if (!r.Ok() || n != 1) return std::unexpected(Error::New("jsonrpc: params must be an array of one value"));
  return value;
}

// Results up to this size are copied into one line and written at once;
// larger ones (a big network map) go out in three writes instead of being
// copied once more.
constexpr size_t kCopiedResult = 64 << 10;

void writeResponse(ReadWriteCloser& w, std::mutex& mu, const std::string& id,
                   const std::expected<std::string, Error>& result) {
  std::string head = "{\"id\":" + id + ",\"result\":";
  constexpr std::string_view kTail = ",\"error\":null}\n";
  // A peer that went away reads no reply.
  if (result && result->size() > kCopiedResult) {
    std::lock_guard lock(mu);
    (void)(w.Write(head) && w.Write(*result) && w.Write(kTail));
    return;
  }
  if (result) {
    head += *result;
    head += kTail;
  } else {
    head += "null,\"error\":";
    jsonx::AppendQuoted(head, result.error().Message());
    head += "}\n";
  }
  std::lock_guard lock(mu);
  (void)w.Write(head);
}

}  // namespace

// ---- server ----

Error RPCServer::RegisterName(std::string_view name, Service service) {
  if (name.empty() || name.find('.') != std::string_view::npos) {
    return Errorf("rpc.Register: invalid service name %q", name);
  }
  if (service.empty()) return Errorf("rpc.Register: service %s has no methods", name);
  for (const auto& [method, fn] : service) {
    if (!fn) return Errorf("rpc.Register: method %s.%s has no handler", name, method);
  }
  std::lock_guard lock(mu_);
  if (services_.contains(name)) return Errorf("rpc: service already defined: %s", name);
  services_.emplace(std::string(name), std::make_shared<const Service>(std::move(service)));
  return {};
}

namespace {

// What one served link shares with its calls.
struct serving {
  ReadWriteCloser& rwc;
  Context ctx;
  std::mutex writeMu;  // one reply on the stream at a time
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
};

}  // namespace

std::expected<RPCServer::call, Error> RPCServer::resolve(const std::string& method,
                                                         const std::optional<std::string>& params) {
  if (!params) return std::unexpected(Error::New("jsonrpc: request body missing params"));
  auto param = singleParam(*params);
  if (!param) return std::unexpected(param.error());
  const size_t dot = method.rfind('.');
  if (dot == std::string::npos)
    return std::unexpected(Errorf("rpc: service/method request ill-formed: %s", method));
  std::shared_ptr<const Service> svc;
  {
    std::lock_guard lock(mu_);
    auto it = services_.find(std::string_view(method).substr(0, dot));
    if (it == services_.end()) return std::unexpected(Errorf("rpc: can't find service %s", method));
    svc = it->second;
  }
  auto it = svc->find(std::string_view(method).substr(dot + 1));
  if (it == svc->end()) return std::unexpected(Errorf("rpc: can't find method %s", method));
  return call{it->second, std::string(*param)};
}

void RPCServer::ServeCodec(ReadWriteCloser& rwc) {
  auto [ctx, cancel] = WithCancel(Background());
  auto s = std::make_shared<serving>(rwc, ctx);
  detail::lineReader lines(rwc, kMaxLineBytes);
  for (;;) {
    auto line = lines.Next();
    if (!line) break;
    if (isBlank(*line)) continue;
    auto req = decodeRequest(*line);
    if (!req) break;

    auto call = resolve(req->method, req->params);
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->running < kMaxCallsInFlight; });
      s->running++;
    }
    Go("rpc call", [s, call = std::move(call), id = std::move(req->id), method = req->method] {
      std::expected<std::string, Error> result = std::unexpected(call ? Error() : call.error());
      if (call) {
        try {
          result = call->handler(s->ctx, call->param);
        } catch (const std::exception& e) {
          result = std::unexpected(Errorf("rpc: %s failed: %s", method, e.what()));
        }
        if (result) {
          if (Error err = toOneLine(*result))
            result = std::unexpected(Errorf("rpc: %s gave an invalid reply: %v", method, err));
        }
      }
      writeResponse(s->rwc, s->writeMu, id, result);
      std::lock_guard lock(s->mu);
      s->running--;
      s->cv.notify_all();
    });
  }
  cancel();
  {
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->running == 0; });
  }
  rwc.Close();
}

// ---- client ----

struct Client::State {
  std::unique_ptr<ReadWriteCloser> rwc;
  std::mutex sendMu;  // one request on the stream at a time, in id order
  std::mutex mu;
  uint64_t seq = 0;
  std::map<uint64_t, std::shared_ptr<std::promise<std::expected<std::string, Error>>>> pending;
  bool closing = false;   // Close was called
  bool shutdown = false;  // the reader stopped

  // Fails every waiting call with err; mu held by the caller.
  void failPending(const Error& err) {
    for (auto& [id, p] : pending) p->set_value(std::unexpected(err));
    pending.clear();
  }

  void readLoop();
};

namespace {

struct response {
  std::optional<uint64_t> id;
  std::string result;
  Error error;
};

// Decodes one reply line. The result is cut out of the line in place, so a
// big one is never copied.
std::expected<response, Error> decodeResponse(std::string line) {
  static constexpr std::array<std::string_view, 3> kNames{"id", "result", "error"};
  response resp;
  std::optional<std::pair<size_t, size_t>> result;  // where it stands in line, and its size
  jsonx::Reader r(line);
  if (r.Peek() != jsonx::Kind::kObject)
    return std::unexpected(Errorf("rpc: cannot decode reply: %q", LogExcerpt(line)));
  jsonx::ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        resp.id = r.ReadUint();
        break;
      case 1: {
        const std::string_view v = r.Skip();
        result.emplace(static_cast<size_t>(v.data() - line.data()), v.size());
        break;
      }
      default:
        if (r.TryNull()) {
          resp.error = {};
        } else if (r.Peek() == jsonx::Kind::kString) {
          resp.error = Error(std::make_shared<ServerError>(r.ReadString()));
        } else {
          resp.error = Errorf("invalid error %s", LogExcerpt(r.Skip()));
        }
        break;
    }
  });
  r.ExpectEnd();
  if (!r.Ok()) return std::unexpected(Errorf("rpc: cannot decode reply: %v", r.Err()));
  if (!resp.id) return std::unexpected(Errorf("rpc: reply without id: %q", LogExcerpt(line)));
  if (!result) {
    resp.result = "null";
  } else {
    line.resize(result->first + result->second);
    line.erase(0, result->first);
    resp.result = std::move(line);
  }
  return resp;
}

}  // namespace

void Client::State::readLoop() {
  detail::lineReader lines(*rwc, kMaxLineBytes);
  Error err;
  for (;;) {
    auto line = lines.NextString();
    if (!line) {
      err = line.error();
      break;
    }
    if (isBlank(*line)) continue;
    auto resp = decodeResponse(std::move(*line));
    if (!resp) {
      err = resp.error();
      break;
    }
    std::shared_ptr<std::promise<std::expected<std::string, Error>>> call;
    {
      std::lock_guard lock(mu);
      if (auto it = pending.find(*resp->id); it != pending.end()) {
        call = std::move(it->second);
        pending.erase(it);
      }
    }
    if (!call) continue;  // a call that already failed: nobody waits for it
    if (resp->error) {
      call->set_value(std::unexpected(resp->error));
    } else {
      call->set_value(std::move(resp->result));
    }
  }
  std::lock_guard lock(mu);
  shutdown = true;
  // The stream may end only when this side closes it; otherwise the other
  // side went away in the middle of the conversation.
  if (closing) {
    err = ErrShutdown;
  } else if (Is(err, ErrEOF)) {
    err = ErrUnexpectedEOF;
  }
  failPending(err);
}

Client::Client(std::unique_ptr<ReadWriteCloser> rwc) : s_(std::make_shared<State>()) {
  s_->rwc = std::move(rwc);
  Go("rpc client reader", [s = s_] { s->readLoop(); });
}

Client::~Client() { Close(); }

std::expected<std::string, Error> Client::Call(std::string_view serviceMethod, std::string_view param) {
  std::string arg(param);
  if (Error err = toOneLine(arg))
    return std::unexpected(Errorf("rpc: invalid argument for %s: %v", serviceMethod, err));
  auto call = std::make_shared<std::promise<std::expected<std::string, Error>>>();
  auto result = call->get_future();
  uint64_t id;
  {
    std::lock_guard send(s_->sendMu);
    {
      std::lock_guard lock(s_->mu);
      if (s_->closing || s_->shutdown) return std::unexpected(ErrShutdown);
      id = s_->seq++;
      s_->pending.emplace(id, call);
    }
    std::string req = "{\"method\":";
    jsonx::AppendQuoted(req, serviceMethod);
    req += ",\"params\":[" + arg + "],\"id\":" + std::to_string(id) + "}\n";
    if (auto n = s_->rwc->Write(req); !n) {
      std::lock_guard lock(s_->mu);
      if (s_->pending.erase(id) > 0) return std::unexpected(n.error());
      // Otherwise the call has already been failed, and that stands.
    }
  }
  return result.get();
}

Error Client::Close() {
  {
    std::lock_guard lock(s_->mu);
    if (s_->closing) return ErrShutdown;
    s_->closing = true;
    s_->failPending(ErrShutdown);
  }
  return s_->rwc->Close();
}

std::unique_ptr<Client> NewConsumerCodec() {
  return std::make_unique<Client>(std::make_unique<rwCloser>(Stdin(), Stdout()));
}

std::expected<std::unique_ptr<Client>, Error> TakeConsumerLink() {
  auto link = detail::takeStdLink();
  if (!link) return std::unexpected(link.error());
  return std::make_unique<Client>(std::make_unique<rwCloser>(
      std::make_unique<detail::fileStream>(link->first), std::make_unique<detail::fileStream>(link->second)));
}

}  // namespace wy::pie

#include "fifo/fifo.h"

#include <memory>
#include <mutex>

#include "base/timer.h"
#include "types/jsonx/value.h"

namespace wy::fifo {

Error fifoSendEvent(std::string_view name, std::string_view json) {
  auto f = New(name, O_CREAT_ | O_WRONLY_, 0666);
  if (!f) return f.error();
  std::string msg(json);
  msg += '\n';
  auto n = (*f)->Write(msg);
  (*f)->Close();
  return n ? Error{} : n.error();
}

std::pair<std::string, Error> receiveEvent(FIFO& f, size_t maxMessage) {
  // One JSON value: up to the writer's line end or the end of its connection.
  std::string buf;
  char tmp[512];
  Error readErr;
  while (buf.find('\n') == std::string::npos) {
    if (buf.size() > maxMessage) break;
    auto n = f.Read(tmp);
    if (!n) {
      readErr = n.error();
      break;
    }
    buf.append(tmp, *n);
  }
  return {std::move(buf), readErr};
}

std::expected<std::string, Error> decodeEvent(std::string buf, size_t maxMessage, const Error& readErr) {
  if (size_t nl = buf.find('\n'); nl != std::string::npos) buf.resize(nl);
  if (buf.size() > maxMessage) return std::unexpected(Errorf("message longer than %d bytes", maxMessage));
  if (buf.find_first_not_of(" \t\r") == std::string::npos) return std::unexpected(readErr ? readErr : ErrEOF);
  if (!types::jsonx::Valid(buf)) return std::unexpected(Errorf("invalid JSON message %q", buf));
  return buf;
}

std::expected<std::string, Error> fifoGetEvent(std::string_view name, const ReadOptions& opts) {
  auto f = New(name, O_CREAT_, 0666);
  if (!f) return std::unexpected(f.error());
  // A writer that goes silent is cut off: the read fails and the channel is
  // free for the next one.
  struct watch {
    std::mutex mu;
    FIFO* pipe;
    bool fired = false;
  };
  auto w = std::make_shared<watch>();
  w->pipe = f->get();
  Timer silent = AfterFunc(
      opts.readTimeout,
      [w] {
        std::lock_guard l(w->mu);
        if (!w->pipe) return;
        w->fired = true;
        w->pipe->Interrupt();
      },
      *opts.clock);
  auto [buf, readErr] = receiveEvent(**f, opts.maxMessage);
  silent.Stop();
  bool timedOut;
  {
    // A callback running now is done with the pipe before it goes.
    std::lock_guard l(w->mu);
    w->pipe = nullptr;
    timedOut = w->fired;
  }
  (*f)->Destroy();
  if (timedOut) return std::unexpected(Error::New("the writer sent no complete message in time"));
  return decodeEvent(std::move(buf), opts.maxMessage, readErr);
}

void fifoGetEventLoop(std::string_view name, const std::function<bool(const std::string& json)>& handler,
                      const types::logger::Logf& logf, const ReadOptions& opts) {
  for (;;) {
    auto msg = fifoGetEvent(name, opts);
    if (!msg) {
      logf("fifoServer fifoGetEvent %s err: %v", name, msg.error());
      Timer pause = NewTimer(opts.failurePause, *opts.clock);
      (void)pause.C().Recv(Background());
      continue;
    }
    if (handler(*msg)) return;
  }
}

}  // namespace wy::fifo

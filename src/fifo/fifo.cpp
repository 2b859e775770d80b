#include "fifo/fifo.h"

#include <nlohmann/json.hpp>
#include <thread>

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

std::expected<std::string, Error> fifoGetEvent(std::string_view name) {
  auto f = New(name, O_CREAT_, 0666);
  if (!f) return std::unexpected(f.error());
  // One JSON value: up to the writer's line end or the end of its connection.
  std::string buf;
  char tmp[512];
  Error readErr;
  while (buf.find('\n') == std::string::npos) {
    auto n = (*f)->Read(tmp);
    if (!n) {
      readErr = n.error();
      break;
    }
    buf.append(tmp, *n);
  }
  (*f)->Destroy();
  if (size_t nl = buf.find('\n'); nl != std::string::npos) buf.resize(nl);
  if (buf.find_first_not_of(" \t\r") == std::string::npos) return std::unexpected(readErr ? readErr : ErrEOF);
  if (!nlohmann::json::accept(buf)) return std::unexpected(Errorf("invalid JSON message %q", buf));
  return buf;
}

void fifoGetEventLoop(std::string_view name, const std::function<bool(const std::string& json)>& handler,
                      const types::logger::Logf& logf) {
  for (;;) {
    auto msg = fifoGetEvent(name);
    if (!msg) {
      logf("fifoServer fifoGetEvent %s err: %v", name, msg.error());
      std::this_thread::sleep_for(std::chrono::seconds(2));
      continue;
    }
    if (handler(*msg)) return;
  }
}

}  // namespace wy::fifo

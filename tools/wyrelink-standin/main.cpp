// wyrelink-standin: a scripted daemon on 127.0.0.1 for the front end's demos
// and integration tests. See Usage() for the options.
//
// Built for Windows also as wyrelink.exe beside wyrelink-gui.exe, so that the
// installer commands register and start it as the daemon's service. Started by
// the service manager it takes its options from the file "<program>.args"
// beside it (one per line; none: the defaults) and appends its lines to
// "<program>.log".

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/exit.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/signal.h"
#include "base/task.h"
#include "paths/paths.h"
#include "tools/wyrelink-standin/service.h"
#include "tools/wyrelink-standin/standin.h"

namespace {

using namespace wy;

// The service's options: the lines of "<program>.args", if any.
std::vector<std::string> serviceArgs(const std::string& exe) {
  std::vector<std::string> args;
  auto text = ReadFile(exe + ".args");
  if (!text) return args;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) args.push_back(line);
    at = end + 1;
  }
  return args;
}

int runService(const Context& ctx) {
  auto exe = paths::Executable();
  std::string base = exe ? *exe : std::string("wyrelink");
  std::FILE* log = std::fopen((base + ".log").c_str(), "a");
  std::mutex mu;
  auto out = [&](std::string_view line) {
    std::lock_guard l(mu);
    if (!log) return;
    std::fwrite(line.data(), 1, line.size(), log);
    std::fputc('\n', log);
    std::fflush(log);
  };
  auto parsed = tools::standin::ParseArgs(serviceArgs(base));
  if (!parsed) {
    out("service: " + parsed.error().Message());
    return 2;
  }
  out("service: running");
  tools::standin::Standin s(parsed->opts, out);
  if (Error err = s.Start(ctx)) {
    out("service: listen: " + err.Message());
    return ctx.Err() ? 0 : 1;
  }
  ctx.Done().Wait();
  s.Close();
  out("service: stopped");
  if (log) std::fclose(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wy;
  if (tools::standin::RunAsService(runService)) Exit(0);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = tools::standin::ParseArgs(args);
  if (!parsed) {
    std::fprintf(stderr, "wyrelink-standin: %s\n\n%s", parsed.error().Message().c_str(),
                 tools::standin::Usage().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fputs(tools::standin::Usage().c_str(), stdout);
    return 0;
  }

  // Ctrl-C, SIGINT and SIGTERM end the run cleanly.
  auto [ctx, cancel] = WithCancel(Background());
  Chan<int> signals(1);
  NotifySignals(signals);
  Go("standin signals", [signals, ctx = ctx, cancel = cancel] {
    if (auto sig = signals.Recv(ctx)) {
      std::printf("signal %d: stopping\n", *sig);
      std::fflush(stdout);
      cancel();
    }
  });

  // One line per event on standard output, flushed at once: tests wait for them.
  tools::standin::Standin s(parsed->opts, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  if (Error err = s.Start(ctx)) {
    if (ctx.Err()) Exit(0);
    std::fprintf(stderr, "wyrelink-standin: listen: %s\n", err.Message().c_str());
    Exit(1);
  }
  ctx.Done().Wait();
  s.Close();
  std::puts("stopped");
  Exit(0);
}

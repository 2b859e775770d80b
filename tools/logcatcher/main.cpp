// logcatcher: a stand-in for the log collection service on 127.0.0.1, for
// the demo and for trying the uploader by hand. See Usage() for the options.

#include <cstdio>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/exit.h"
#include "base/signal.h"
#include "base/task.h"
#include "tools/logcatcher/catcher.h"

int main(int argc, char** argv) {
  using namespace wy;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = tools::logcatcher::ParseArgs(args);
  if (!parsed) {
    std::fprintf(stderr, "logcatcher: %s\n\n%s", parsed.error().Message().c_str(),
                 tools::logcatcher::Usage().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fputs(tools::logcatcher::Usage().c_str(), stdout);
    return 0;
  }

  // Ctrl-C, SIGINT and SIGTERM end the run cleanly.
  auto [ctx, cancel] = WithCancel(Background());
  Chan<int> signals(1);
  NotifySignals(signals);
  Go("logcatcher signals", [signals, ctx = ctx, cancel = cancel] {
    if (auto sig = signals.Recv(ctx)) {
      std::printf("signal %d: stopping\n", *sig);
      std::fflush(stdout);
      cancel();
    }
  });

  // One line per event on standard output, flushed at once: scripts wait for them.
  tools::logcatcher::Catcher c(parsed->opts, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  if (Error err = c.Start()) {
    std::fprintf(stderr, "logcatcher: %s\n", err.Message().c_str());
    Exit(1);
  }
  ctx.Done().Wait();
  c.Close();
  std::puts("stopped");
  Exit(0);
}

// wyrelink-standin: a scripted daemon on 127.0.0.1 for the front end's demos
// and integration tests. See Usage() for the options.

#include <cstdio>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/exit.h"
#include "base/fmt.h"
#include "base/signal.h"
#include "base/task.h"
#include "tools/wyrelink-standin/standin.h"

int main(int argc, char** argv) {
  using namespace wy;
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

// Lines per second through the whole log path of the tray, and the same bytes
// written raw, one write() per line, into the same folder. The service never
// answers, so every record stays in the disk buffer, as when offline.
//
//   log_bench [folder] [lines]       last lines: the figures and the ratio

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "logpolicy/keywords.h"
#include "logtail/filch/filch.h"
#include "logtail/logtail.h"

namespace {

using namespace wy;
using Steady = std::chrono::steady_clock;

// A typical tray line, 120 bytes once formatted, with two rewritten names.
constexpr const char* kFormat =
    "[v1] ipnserver: netmap: self=%s peers=%d relay=%d online=%v knotcfg epoch %d: peer wg=[abcdef] ok, "
    "direct";

class unreachable final : public logtail::HTTPClient {
 public:
  std::expected<logtail::Response, Error> Post(const Context& ctx, const logtail::Request&, size_t) override {
    ctx.Done().Wait();
    return std::unexpected(ctx.Err());
  }
};

class discard final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
};

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

std::string line(int i) { return Sprintf(kFormat, "100.64.0.1", i % 1000, 7, true, i); }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int n = argc > 2 ? std::atoi(argv[2]) : 200000;
  std::string prefix = JoinPath(dir, Sprintf("log_bench-%d", Getpid()));

  // The keyword rewrite alone.
  const std::string sample = line(12345);
  auto t0 = Steady::now();
  size_t sink = 0;
  for (int i = 0; i < n * 5; ++i) sink += logpolicy::ReplaceKeywords(sample).size();
  double rewriteNs = seconds(Steady::now() - t0) * 1e9 / (n * 5.0);

  // The whole path.
  auto buffer = logtail::filch::New(prefix);
  if (!buffer) {
    std::fprintf(stderr, "filch: %s\n", buffer.error().Message().c_str());
    return 1;
  }
  std::shared_ptr<logtail::filch::Filch> filch = std::move(*buffer);
  logtail::Config cfg;
  cfg.Collection = "bench.log.wyrelink.invalid";
  cfg.BaseURL = "https://log.wyrelink.invalid";
  cfg.PrivateID = *logtail::PrivateID::New();
  cfg.HTTPC = std::make_shared<unreachable>();
  cfg.Stderr = std::make_shared<discard>();
  cfg.Buffer = filch;
  cfg.IncludeProcID = cfg.IncludeProcSequence = true;
  std::shared_ptr<logtail::Logger> lg = logtail::NewLogger(std::move(cfg));
  stdlog::SetFlags(0);
  stdlog::SetOutput(logpolicy::ReplaceKeywordWrapper(lg));
  t0 = Steady::now();
  for (int i = 0; i < n; ++i) stdlog::Printf(kFormat, "100.64.0.1", i % 1000, 7, true, i);
  double pathSecs = seconds(Steady::now() - t0);
  stdlog::SetOutput(nullptr);
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(100));
  (void)lg->Shutdown(ctx);
  cancel();
  (void)filch->Close();

  // The same lines, written raw.
  std::string raw = prefix + ".raw";
  int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> lines;
  lines.reserve(n);
  for (int i = 0; i < n; ++i) lines.push_back(logpolicy::ReplaceKeywords(line(i)) + "\n");
  t0 = Steady::now();
  for (const auto& l : lines) sink += static_cast<size_t>(::write(fd, l.data(), l.size()));
  double rawSecs = seconds(Steady::now() - t0);
  ::close(fd);

  for (const char* suffix : {".log1.txt", ".log2.txt", ".raw"}) (void)RemoveFile(prefix + suffix);
  std::printf("lines: %d of %zu bytes (sink %zu)\n", n, sample.size(), sink);
  std::printf("keyword rewrite: %.0f ns per line\n", rewriteNs);
  std::printf("log path: %.0f lines/s\n", n / pathSecs);
  std::printf("raw write(): %.0f lines/s\n", n / rawSecs);
  std::printf("log path / raw write(): %.0f%%\n", 100.0 * rawSecs / pathSecs);
  return 0;
}

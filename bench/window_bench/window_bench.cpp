// The notification path of the window link, both ends in this process: the
// tray's appsvc fed from the bus under the preferences lock, its
// WatchNotifications handler served by pie::RPCServer over a pair of OS pipes,
// the window's pie::Client and host API client, and the window application's
// notification loop up to the CallJs script its web view runs.
//
//  - small notifications (a state change) through the tray side alone: publish,
//    queue, reply text; the target is at least 50,000 a second;
//  - the same end to end, counted as scripts the web view runs, and beside it
//    the link's bare round trip (the notification loop has one call at a time);
//  - one 10,000-peer network map end to end, and the peak resident memory of
//    the process around the first one.
//
// The figures are repeated on the last lines of the output.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"
#include "base/exit.h"
#include "base/io.h"
#include "base/stdlog.h"
#include "cmd/wyrelink-gui/app/appsvc.h"
#include "cmd/wyrelink-gui/guiapp/win_application.h"
#include "ipn/store/store.h"
#include "pie/pie.h"
#include "tools/netmapgen/netmapgen.h"

namespace {

using namespace wy;
using namespace wy::gui;

constexpr std::string_view kCallback = "window.notificationCallback(";

// The program logs every host function call; here the formatting is kept and
// the terminal left out.
class Discard : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
};

// ---- the link: one end of a pair of OS pipes, as the window process's
// standard input and output are ----

class pipeEnd final : public pie::ReadWriteCloser {
 public:
  pipeEnd(int r, int w) : r_(r), w_(w) {}
  ~pipeEnd() override {
    (void)Close();
    ::close(r_);
  }
  std::expected<size_t, Error> Read(std::span<char> p) override {
    for (;;) {
      ssize_t n = ::read(r_, p.data(), p.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return std::unexpected(ErrEOF);
      if (errno != EINTR) return std::unexpected(Errorf("read: %s", std::strerror(errno)));
    }
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    const int w = w_.load();
    if (w < 0) return std::unexpected(ErrClosed);
    size_t done = 0;
    while (done < p.size()) {
      ssize_t n = ::write(w, p.data() + done, p.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Errorf("write: %s", std::strerror(errno)));
      done += static_cast<size_t>(n);
    }
    return done;
  }
  // Ends what this end writes: the peer reads to the end, and its end of
  // stream, once handled, ends what this end reads.
  Error Close() override {
    const int w = w_.exchange(-1);
    if (w < 0) return ErrClosed;
    ::close(w);
    return {};
  }

 private:
  const int r_;
  std::atomic<int> w_;
};

std::pair<std::unique_ptr<pipeEnd>, std::unique_ptr<pipeEnd>> pipePair() {
  int a[2], b[2];
  if (::pipe(a) != 0 || ::pipe(b) != 0) {
    std::perror("pipe");
    std::abort();
  }
  return {std::make_unique<pipeEnd>(a[0], b[1]), std::make_unique<pipeEnd>(b[0], a[1])};
}

// ---- the tray side: a real application object that never starts its tray
// or its daemon connection ----

class NoDaemon final : public DaemonDialer {
 public:
  std::expected<std::unique_ptr<net::Conn>, Error> Dial() override {
    return std::unexpected(Errorf("dial tcp 127.0.0.1:48913: connect: connection refused"));
  }
};

class NoAutostart final : public AutostartEntry {
 public:
  Error SetAutostart(bool) override { return {}; }
  bool AutostartEnabled() override { return false; }
};

// The tray's parts behind the window link, without a menu or a daemon.
struct TraySide {
  TraySide()
      : model(std::make_shared<PrefsModel>(types::logger::StdLogf(), std::make_shared<ipn::store::Store>(),
                                           bus)),
        daemon(types::logger::StdLogf(), *model, noDaemon, SystemClock(), Chan<ipn::Notify>(1),
               Chan<bool>(1)),
        window(types::logger::StdLogf(), Chan<GUIControlEvent>(0), 0),
        autostart(types::logger::StdLogf(), noAutostart, *model, nullptr),
        svc(std::make_shared<appsvc>(*model, daemon, window, autostart)),
        methods(AppsvcMethods(svc)) {
    if (Error err = model->Load()) {
      std::fprintf(stderr, "Load: %s\n", err.Message().c_str());
      std::abort();
    }
  }
  ~TraySide() { svc->Clean(); }

  // As the daemon link publishes: on the bus, under the preferences lock.
  void Publish(const AppEventNotify& ev) { model->Publish(ev); }

  NoDaemon noDaemon;
  NoAutostart noAutostart;
  std::shared_ptr<NotificationBus> bus = std::make_shared<NotificationBus>();
  std::shared_ptr<PrefsModel> model;
  DaemonLink daemon;
  WindowLink window;
  Autostart autostart;
  std::shared_ptr<appsvc> svc;
  pie::Service methods;
};

// A daemon state change, as small as notifications come.
AppEventNotify smallNote(int64_t i) {
  AppEventNotify ev;
  ev.Notify.State = i % 2 == 0 ? ipn::State::Running : ipn::State::Starting;
  return ev;
}

// ---- the window side ----

// A web view whose UI thread runs dispatched work in order, as the real ones
// do, and counts the notification scripts and their bytes.
class CountingView final : public webview::Interface {
 public:
  Error Bind(std::string_view name, webview::Binding fn) override {
    std::lock_guard l(mu_);
    bindings_[std::string(name)] = std::move(fn);
    return {};
  }
  void Destroy() override { Terminate(); }
  void Dispatch(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void Eval(std::string_view js) override {
    if (!js.starts_with(kCallback)) return;
    std::lock_guard l(mu_);
    scripts_++;
    bytes_ += js.size();
    lastBytes_ = js.size();
    cv_.notify_all();
  }
  void Init(std::string_view) override {}
  void Navigate(std::string_view) override { opened.Set(); }
  void SetOpener(std::function<void(std::string_view)>) override {}
  Error Run() override {
    std::unique_lock l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return !queue_.empty() || closed_; });
      if (closed_) return {};
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  void SetSize(int, int, webview::Hint) override {}
  void SetTitle(std::string_view) override {}
  void Terminate() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void* Window() override { return nullptr; }  // nothing for a raise to reach

  // The page calls a host function.
  void Call(const std::string& name) {
    webview::Binding b;
    {
      std::lock_guard l(mu_);
      b = bindings_.at(name);
    }
    (void)b.call({});
  }
  // Waits until n notification scripts have run.
  void WaitScripts(int64_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return scripts_ >= n; });
  }
  int64_t Scripts() {
    std::lock_guard l(mu_);
    return scripts_;
  }
  uint64_t Bytes() {
    std::lock_guard l(mu_);
    return bytes_;
  }
  uint64_t LastBytes() {
    std::lock_guard l(mu_);
    return lastBytes_;
  }

  Event opened;  // Run has opened the page

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, webview::Binding> bindings_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  int64_t scripts_ = 0;
  uint64_t bytes_ = 0, lastBytes_ = 0;
};

class QuietGuiDesktop final : public GuiDesktop {
 public:
  void PlainBox(std::string_view, std::string_view) override {}
  void OpenBrowser(std::string_view) override {}
  std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context&) override {
    return std::unexpected(Errorf("dial tcp 127.0.0.1:48913: connect: connection refused"));
  }
  void Command(void*, WindowCommand) override {}
  void Exit(int) override {}
};

// Both ends linked: the tray serves appsvc on its end of the pipes, the window
// application runs with the host API client on the other and has asked for
// notifications; the snapshot has reached the page.
class Link {
 public:
  Link() {
    auto [trayEnd, windowEnd] = pipePair();
    trayEnd_ = std::move(trayEnd);
    if (Error err = server_.RegisterName("appsvc", AppsvcMethods(tray.svc))) {
      std::fprintf(stderr, "RegisterName: %s\n", err.Message().c_str());
      std::abort();
    }
    serve_ = std::thread([this] { server_.ServeCodec(*trayEnd_); });
    host_ = NewHostApiClient(std::make_unique<pie::Client>(std::move(windowEnd)));
    auto app = NewGuiApplication(
        GuiServices{[this](bool) -> std::expected<std::unique_ptr<webview::Interface>, Error> {
                      auto v = std::make_unique<CountingView>();
                      view = v.get();
                      return v;
                    },
                    desktop_, clock_});
    if (!app) {
      std::fprintf(stderr, "NewGuiApplication: %s\n", app.error().Message().c_str());
      std::abort();
    }
    window_ = std::move(*app);
    ui_ = std::thread([this] { window_->Run(*host_); });
    view->opened.Wait();
    view->Call("appStartWatchNotifications");
    view->WaitScripts(1);
  }
  // The window closes: its side closes the link, the tray's serve loop ends.
  ~Link() {
    view->Terminate();
    ui_.join();
    serve_.join();
    window_.reset();
    host_.reset();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  TraySide tray;
  CountingView* view = nullptr;

 private:
  pie::RPCServer server_;
  std::unique_ptr<pipeEnd> trayEnd_;
  std::thread serve_;
  QuietGuiDesktop desktop_;
  ManualClock clock_;  // the status poller polls once and then waits
  std::unique_ptr<HostApi> host_;
  std::unique_ptr<winApplication> window_;
  std::thread ui_;
};

// ---- benchmarks ----

// Publishes on a thread of its own (waiting for room in the queue as the
// daemon link does) while the benchmark's thread is the serve loop's call.
void BM_TraySide(benchmark::State& state) {
  TraySide t;
  const auto& watch = t.methods.at("WatchNotifications");
  (void)t.methods.at("Start")(Background(), "{}");
  (void)watch(Background(), "{}");  // the snapshot
  const int64_t n = static_cast<int64_t>(state.max_iterations);
  Event go;
  std::thread pub([&] {
    go.Wait();
    for (int64_t i = 0; i < n; i++) t.Publish(smallNote(i));
  });
  uint64_t bytes = 0;
  go.Set();
  for (auto _ : state) {
    auto r = watch(Background(), "{}");
    if (!r) {
      const std::string why = r.error().Message();
      state.SkipWithError(why.c_str());
      t.svc->Clean();  // releases the publisher
      break;
    }
    bytes += r->size();
  }
  pub.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Batches of small notifications, each waited for at the page.
void BM_EndToEnd(benchmark::State& state) {
  constexpr int kBatch = 500;  // the queue's size
  Link l;
  int64_t seen = l.view->Scripts();
  const uint64_t bytes0 = l.view->Bytes();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) l.tray.Publish(smallNote(i));
    seen += kBatch;
    l.view->WaitScripts(seen);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(l.view->Bytes() - bytes0));
}

// The link alone, for comparison: one call at a time to a method that answers
// at once, over the same pipes, as the notification loop's long polls go.
void BM_LinkRoundTrip(benchmark::State& state) {
  auto [serverEnd, clientEnd] = pipePair();
  pie::RPCServer server;
  (void)server.RegisterName(
      "t", {{"Echo", [](const Context&, std::string_view p) -> std::expected<std::string, Error> {
               return std::string(p);
             }}});
  std::thread serve([&, end = serverEnd.get()] { server.ServeCodec(*end); });
  auto client = std::make_unique<pie::Client>(std::move(clientEnd));
  for (auto _ : state) {
    if (auto r = client->Call("t.Echo", "{}"); !r) {
      const std::string why = r.error().Message();
      state.SkipWithError(why.c_str());
      break;
    }
  }
  (void)client->Close();
  serve.join();
  client.reset();
  state.SetItemsProcessed(state.iterations());
}

const std::shared_ptr<const types::netmap::NetworkMap>& bigMap() {
  static const auto nm = [] {
    tools::netmapgen::Options o;
    o.peers = 10000;
    return std::make_shared<const types::netmap::NetworkMap>(tools::netmapgen::Generate(o));
  }();
  return nm;
}

AppEventNotify mapNote() {
  AppEventNotify ev;
  // As the tray publishes a map: encoded once, for every window.
  ev.NetMapJSON = std::make_shared<const std::string>(ipn::EncodeNetMap(*bigMap()));
  return ev;
}

void BM_NetmapEndToEnd(benchmark::State& state) {
  Link l;
  int64_t seen = l.view->Scripts();
  for (auto _ : state) {
    l.tray.Publish(mapNote());
    l.view->WaitScripts(++seen);
  }
  state.counters["script_bytes"] = static_cast<double>(l.view->LastBytes());
}

BENCHMARK(BM_TraySide)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_LinkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndToEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetmapEndToEnd)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the figures ----

// A "Key: N kB" line of /proc/self/status, in kB; -1 when missing.
long statusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The first 10,000-peer map over a fresh link, before any other benchmark:
// the process's peak resident memory before and after it, and its time.
struct MapReport {
  long hwmBefore = 0, hwmAfter = 0;
  double ms = 0;
  uint64_t scriptBytes = 0;
};

MapReport firstMap() {
  (void)bigMap();
  Link l;
  MapReport r;
  r.hwmBefore = statusKB("VmHWM");
  const auto t0 = std::chrono::steady_clock::now();
  l.tray.Publish(mapNote());
  l.view->WaitScripts(l.view->Scripts() + 1);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.hwmAfter = statusKB("VmHWM");
  r.scriptBytes = l.view->LastBytes();
  return r;
}

// Keeps the figures of the runs as they are reported.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      auto rate = r.counters.find("items_per_second");
      if (name.starts_with("BM_TraySide") && rate != r.counters.end()) traySide = rate->second.value;
      if (name.starts_with("BM_EndToEnd") && rate != r.counters.end()) endToEnd = rate->second.value;
      if (name.starts_with("BM_LinkRoundTrip") && rate != r.counters.end()) roundTrips = rate->second.value;
      if (name.starts_with("BM_NetmapEndToEnd")) mapMs = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double traySide = 0, endToEnd = 0, roundTrips = 0, mapMs = 0;
};

std::string rate(double v) { return v > 0 ? std::to_string(static_cast<long long>(v)) + "/s" : "n/a"; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  stdlog::SetOutput(std::make_shared<Discard>());
  const MapReport first = firstMap();
  FigureReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  std::printf("window_bench: small notifications through the tray side: %s (target >= 50000/s)\n",
              rate(rep.traySide).c_str());
  std::printf("window_bench: small notifications end to end to the CallJs script: %s\n",
              rate(rep.endToEnd).c_str());
  std::printf("window_bench: link round trips (one call at a time, empty method): %s\n",
              rate(rep.roundTrips).c_str());
  char mean[32] = "n/a";
  if (rep.mapMs > 0) std::snprintf(mean, sizeof mean, "%.1f ms", rep.mapMs);
  std::printf(
      "window_bench: 10,000-peer network map end to end: first %.1f ms, mean %s (script %llu bytes)\n",
      first.ms, mean, static_cast<unsigned long long>(first.scriptBytes));
  std::printf(
      "window_bench: peak memory around the first 10,000-peer map (VmHWM, tray and window ends in one "
      "process): before %ld kB, after %ld kB (+%ld kB)\n",
      first.hwmBefore, first.hwmAfter, first.hwmAfter - first.hwmBefore);
  std::fflush(stdout);
  // Task-ended threads may still be unwinding: no static destructors.
  Exit(0);
}

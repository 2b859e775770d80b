// The tray controller's handling of a network map, in-process on the in-memory
// platform: one UpdateNetworkMap with nothing changed (the daemon resends the
// map whenever endpoints move) and one with a tenth of the devices replaced by
// new ones, at 10, 1,000 and 5,000 peers. Before the timings, one line per
// size states the tasks and threads before and after a soak of maps with
// devices coming and going (1,000 maps at 10 and 1,000 peers, 100 at 5,000),
// and how much the resident and private memory grew, sampled every 100 maps.
// The target for an unchanged 1,000-peer map is at most 2 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/exit.h"
#include "base/io.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "systray/fake_native.h"
#include "tools/netmapgen/netmapgen.h"

namespace {

using wy::types::netmap::NetworkMap;
using MapPtr = std::shared_ptr<const NetworkMap>;

// The program logs each offered exit node per map to standard error; here the
// formatting is kept and the terminal left out.
class Discard : public wy::Writer {
 public:
  std::expected<size_t, wy::Error> Write(std::string_view p) override { return p.size(); }
};

// The maps of one size: the network, an equal copy of it, and the network with
// every tenth device replaced by a new one (new name, identity and address).
struct Maps {
  MapPtr base, same, churned;
};

const Maps& MapsOf(int peers) {
  static std::map<int, Maps> cache;
  auto it = cache.find(peers);
  if (it != cache.end()) return it->second;
  wy::tools::netmapgen::Options o;
  o.peers = peers;
  NetworkMap nm = wy::tools::netmapgen::Generate(o);
  NetworkMap churned = nm;
  for (size_t i = 0; i < churned.Peers.size(); i += 10) {
    auto& n = churned.Peers[i];
    n.ID = static_cast<wy::knotcfg::NodeID>(static_cast<int64_t>(n.ID) + 10000000);
    n.StableID = n.StableID + "-R";
    n.Name = "r-" + n.Name;
    n.ComputedName = "r-" + n.ComputedName;
    n.ComputedNameWithHost = "r-" + n.ComputedNameWithHost;
  }
  Maps m{std::make_shared<const NetworkMap>(nm), std::make_shared<const NetworkMap>(nm),
         std::make_shared<const NetworkMap>(std::move(churned))};
  return cache.emplace(peers, std::move(m)).first->second;
}

// A desktop that takes everything and does nothing.
class QuietDesktop final : public wy::gui::TrayDesktop {
 public:
  wy::Error SetClipboard(std::string_view) override { return {}; }
  void Notify(std::string_view, std::string_view) override {}
  void OpenBrowser(std::string_view) override {}
  bool AutostartEnabled() override { return false; }
  // Nothing here may open a dialog on the desktop.
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
};

// A connected, running controller on the in-memory platform, its click loop on
// a thread of its own as in the program.
class Tray {
 public:
  Tray() : tray(std::make_unique<wy::systray::FakeNative>()) {
    tray.Register(nullptr, nullptr);
    svc = std::make_unique<wy::gui::trayService>(
        tray, wy::ipn::Prefs{},
        wy::gui::TrayDeps{std::make_unique<QuietDesktop>(), wy::types::logger::StdLogf()});
    auto [ctx, c] = wy::WithCancel(wy::Background());
    cancel = c;
    wy::gui::ReadyChan ready;
    runner = std::jthread([this, ctx, ready] { svc->Run(ctx, ready); });
    ready.Recv();  // closed once the menu exists
    svc->SocketConnected(true);
    svc->UpdateState(wy::ipn::State::Starting);
    svc->UpdateState(wy::ipn::State::Running);
    svc->WaitTasks();
  }
  ~Tray() {
    cancel();
    runner = {};
    svc.reset();
  }
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  wy::systray::Tray tray;
  std::unique_ptr<wy::gui::trayService> svc;

 private:
  wy::CancelFunc cancel;
  std::jthread runner;
};

// Applies the network twice (every item made and shown), then times maps that
// alternate between a and b.
void alternate(benchmark::State& state, const MapPtr& a, const MapPtr& b) {
  const Maps& m = MapsOf(static_cast<int>(state.range(0)));
  Tray t;
  t.svc->UpdateNetworkMap(m.base);
  t.svc->UpdateNetworkMap(m.same);
  t.svc->WaitTasks();
  bool flip = false;
  for (auto _ : state) {
    t.svc->UpdateNetworkMap((flip = !flip) ? a : b);
  }
  t.svc->WaitTasks();
}

void BM_UnchangedMap(benchmark::State& state) {
  const Maps& m = MapsOf(static_cast<int>(state.range(0)));
  alternate(state, m.base, m.same);
}

// Alternates between the network and its churned form: each step drops a tenth
// of the devices and adds as many (a device that comes back is a new item).
void BM_TenthReplaced(benchmark::State& state) {
  const Maps& m = MapsOf(static_cast<int>(state.range(0)));
  alternate(state, m.churned, m.base);
}

BENCHMARK(BM_UnchangedMap)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenthReplaced)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A "Key: N kB" line of a /proc file, in kB; -1 when missing.
long procField(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

long threads() { return procField("/proc/self/status", "Threads"); }
long rssKB() { return procField("/proc/self/smaps_rollup", "Rss"); }
long ussKB() {
  return procField("/proc/self/smaps_rollup", "Private_Clean") +
         procField("/proc/self/smaps_rollup", "Private_Dirty");
}

// Tasks and threads of a running controller before and after maps with a
// tenth of the devices replaced each time; private memory every 100 maps.
void churnReport(int peers, int maps) {
  const Maps& m = MapsOf(peers);
  Tray t;
  t.svc->UpdateNetworkMap(m.base);
  t.svc->UpdateNetworkMap(m.same);
  t.svc->WaitTasks();
  const int tasks0 = wy::RunningTasks();
  const long threads0 = threads(), rss0 = rssKB(), uss0 = ussKB();
  std::string samples;
  for (int i = 0; i < maps; i++) {
    t.svc->UpdateNetworkMap(i % 2 == 0 ? m.churned : m.base);
    if ((i + 1) % 100 == 0) {
      t.svc->WaitTasks();
      if (!samples.empty()) samples += " ";
      samples += std::to_string(ussKB() - uss0);
    }
  }
  t.svc->WaitTasks();
  const int tasks1 = wy::RunningTasks();
  const long threads1 = threads(), rss1 = rssKB(), uss1 = ussKB();
  std::printf(
      "churn %d peers: tasks %d -> %d, threads %ld -> %ld, RSS +%ld kB, USS +%ld kB over %d maps "
      "(USS +kB every 100 maps: %s)\n",
      peers, tasks0, tasks1, threads0, threads1, rss1 - rss0, uss1 - uss0, maps, samples.c_str());
  std::fflush(stdout);
  // Also in the context of the JSON output, for the run script's table.
  const std::string key = "churn/" + std::to_string(peers) + "/";
  benchmark::AddCustomContext(key + "tasks", std::to_string(tasks0) + " " + std::to_string(tasks1));
  benchmark::AddCustomContext(key + "threads", std::to_string(threads0) + " " + std::to_string(threads1));
  benchmark::AddCustomContext(key + "rss_kb", std::to_string(rss1 - rss0));
  benchmark::AddCustomContext(key + "uss_kb", std::to_string(uss1 - uss0));
  benchmark::AddCustomContext(key + "maps", std::to_string(maps));
  benchmark::AddCustomContext(key + "uss_kb_every_100", samples);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wy::stdlog::SetOutput(std::make_shared<Discard>());
  for (auto [peers, maps] : {std::pair{10, 1000}, {1000, 1000}, {5000, 100}}) churnReport(peers, maps);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Task-ended threads may still be unwinding: no static destructors.
  wy::Exit(0);
}

// Decoding a notification that carries a large network map, side by side with
// a RapidJSON DOM parse of the same bytes. The last line states the ratio at
// 10,000 peers; the target is at most 2.0. The 10,000-peer message fits in one
// framed message (at most 10485760 bytes).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tools/netmapgen/netmapgen.h"
#include "types/jsonx/jsonx.h"
#include "types/netmap/netmap.h"

namespace {

const std::string& Fixture(int peers) {
  static std::map<int, std::string> cache;
  auto it = cache.find(peers);
  if (it == cache.end()) {
    wy::tools::netmapgen::Options o;
    o.peers = peers;
    it = cache.emplace(peers, wy::tools::netmapgen::GenerateNotify(o, "1.78.1-t0123abcd-g4567ef01")).first;
  }
  return it->second;
}

// What the front end does with a notification's bytes: read its members and
// decode the network map into shared records.
std::shared_ptr<const wy::types::netmap::NetworkMap> DecodeNotify(const std::string& msg) {
  wy::types::jsonx::Reader r(msg);
  std::shared_ptr<const wy::types::netmap::NetworkMap> nm;
  std::string version;
  std::string_view k;
  if (r.BeginObject()) {
    while (r.NextKey(k)) {
      if (k == "NetMap") {
        nm = wy::types::netmap::ReadNetworkMap(r);
      } else if (k == "Version") {
        r.ReadString(version);
      } else {
        r.Skip();
      }
    }
  }
  r.ExpectEnd();
  if (!r.Ok()) std::abort();
  return nm;
}

void BM_NetmapDecode(benchmark::State& state) {
  const std::string& msg = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto nm = DecodeNotify(msg);
    benchmark::DoNotOptimize(nm);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_RapidJSONParse(benchmark::State& state) {
  const std::string& msg = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(msg.data(), msg.size());
    if (d.HasParseError()) std::abort();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

BENCHMARK(BM_NetmapDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJSONParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Notes the time per iteration of the 10,000-peer runs as they are reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const double t = r.GetAdjustedCPUTime();
      if (name == "BM_NetmapDecode/10000") decode_ = t;
      if (name == "BM_RapidJSONParse/10000") rapid_ = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double decode_ = 0, rapid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("fixture sizes: 1000 peers %zu bytes, 10000 peers %zu bytes\n", Fixture(1000).size(),
              Fixture(10000).size());
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  std::fflush(stdout);
  if (rep.decode_ > 0 && rep.rapid_ > 0) {
    std::printf("netmap decode/rapidjson ratio at 10000 peers: %.2f\n", rep.decode_ / rep.rapid_);
  } else {
    std::printf("netmap decode/rapidjson ratio at 10000 peers: n/a (filtered out)\n");
  }
  return 0;
}

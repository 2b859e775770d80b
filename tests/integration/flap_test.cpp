// The daemon drops the tray's connection after every notification. Such a
// short connection counts as a failed attempt, so the tray's pauses grow as
// the back-off table says, up to its cap, instead of redialling in a busy
// loop; the lines each cycle writes are rate-limited, and the tray's memory
// and thread count stay put. A connection that lasted resets the back-off:
// when the daemon drops it, the tray is back at once, and when the daemon is
// gone for good the pauses start again from the table's first row (read from
// the tray's uploaded log: pause lines are not echoed at the default level).
//
// The flap lasts kFlapDefault; WY_FLAP_SECONDS lengthens it for a
// measurement (600 for ten minutes). Reconnects, log lines and memory over the
// flap are printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/testing/child_process.h"
#include "tests/integration/proc_stats.h"
#include "tests/integration/tray_fixture.h"
#include "tools/logcatcher/catcher.h"

namespace wy::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using steady = std::chrono::steady_clock;

constexpr seconds kFlapDefault{15};
constexpr int kWarmUpDrops = 10;
constexpr int kLateWorkers = 3;
constexpr std::string_view kDropped = "dropped after";
constexpr std::string_view kStream = "message stream from";
constexpr std::string_view kStart = "command: Start ";
constexpr std::string_view kAnswered = "start answered";
constexpr std::string_view kPause = "runBackendClientBackoff: backoff: ";
// A connection the tray counts as a success, with room to spare.
constexpr milliseconds kLongConnection{1500};
// Pause-line tokens of the tray's log function come one per 5 s: a connection
// held this long lets the first pauses after it be logged.
constexpr seconds kRefillTokens{11};

std::string mib(int64_t bytes) { return Sprintf("%.2f MiB", static_cast<double>(bytes) / (1 << 20)); }
std::string mibOrUnknown(int64_t bytes) { return bytes < 0 ? "unknown" : mib(bytes); }
double secs(steady::duration d) { return std::chrono::duration<double>(d).count(); }

seconds flapLength() {
  const char* v = std::getenv("WY_FLAP_SECONDS");
  if (v == nullptr || *v == '\0') return kFlapDefault;
  return seconds(std::max(10, std::atoi(v)));
}

class FlapTest : public ::testing::Test {
 protected:
  // Stops the flapping and waits for the tray's next connection, keeps it at
  // least minLife, and waits for the tray to have handled everything sent on
  // it (its log shows the mark). Returns the tray's figures then.
  ProcStats hold(std::string_view name, milliseconds minLife = kLongConnection) {
    d_.SetDropAfter(0);
    // Each connection of the tray gets one answer to its start, and all but
    // the one that stays have been dropped.
    const int drops = d_.Count(kDropped);
    EXPECT_TRUE(d_.WaitFor(kAnswered, drops + 1, seconds(60))) << tray_->OutputText();
    steady::time_point connected{};
    for (const auto& l : d_.Lines()) {
      if (l.text.find(kStream) != std::string::npos) connected = l.at;
    }
    // Notifications are handled in order: once the tray logs this edit it
    // has handled everything sent before it.
    const std::string mark = Sprintf("flap-mark-%d", ++marks_);
    d_.SetHostname(mark);
    EXPECT_TRUE(tray_->WaitForLine(mark, seconds(60))) << name;
    std::this_thread::sleep_until(connected + minLife);
    auto s = ReadProcStats(tray_->Pid());
    EXPECT_TRUE(s) << s.error().Message();
    ProcStats got = s.value_or(ProcStats{});
    std::cout << Sprintf("%s: after %d drops: RSS %s, private %s, %d threads\n", name, d_.Count(kDropped),
                         mib(got.rssBytes), mibOrUnknown(got.privateBytes), got.threads);
    return got;
  }

  // The sequence number of the tray's uploaded record that holds text.
  std::optional<int64_t> seqOf(const std::string& id, std::string_view text) {
    if (!catcher_.WaitFor(id, text, seconds(120))) return std::nullopt;
    for (const auto& r : catcher_.Records(id)) {
      auto j = nlohmann::json::parse(r);
      if (j.value("text", "").find(text) != std::string::npos) {
        return j["logtail"].value("proc_seq", int64_t{0});
      }
    }
    return std::nullopt;
  }

  Daemon d_;
  Home h_;
  tools::logcatcher::Catcher catcher_{{}};
  std::unique_ptr<ChildProcess> tray_;
  int marks_ = 0;
};

TEST_F(FlapTest, DroppedConnectionsBackOffAndLeaveLogMemoryAndThreadsAlone) {
  const auto began = steady::now();
  const seconds flapFor = flapLength();
  ASSERT_FALSE(catcher_.Start());
  tray_ = startTray(h_, d_.Port(), {"-startup"}, {"WY_LOG_TARGET=" + catcher_.URL()});
  ASSERT_TRUE(tray_);
  ASSERT_TRUE(d_.WaitFor(kStart)) << tray_->OutputText();
  const ProcStats initial = hold("connected");

  // A short flap first, so that buffers and pools that grow once have grown.
  d_.SetDropAfter(1);
  ASSERT_TRUE(d_.WaitFor(kDropped, d_.Count(kDropped) + kWarmUpDrops, seconds(90)));
  const ProcStats warm = hold("warmed up");
  const std::string startMark = Sprintf("flap-mark-%d", marks_);

  // The flap: the connection held above is dropped too.
  const size_t firstLine = d_.Lines().size();
  const auto flapBegan = steady::now();
  d_.SetDropAfter(1);
  int64_t peakPrivate = warm.privateBytes, peakRSS = warm.rssBytes;
  while (steady::now() - flapBegan < flapFor) {
    std::this_thread::sleep_for(
        std::min<steady::duration>(seconds(1), flapFor - (steady::now() - flapBegan)));
    if (auto s = ReadProcStats(tray_->Pid())) {
      peakPrivate = std::max(peakPrivate, s->privateBytes);
      peakRSS = std::max(peakRSS, s->rssBytes);
    }
  }
  const auto flapEnded = steady::now();
  const ProcStats end = hold("end", kRefillTokens);
  const std::string endMark = Sprintf("flap-mark-%d", marks_);
  const auto held = steady::now();

  // Every reconnect of the flap, timed from the drop to the tray's next
  // message stream.
  struct gap {
    steady::time_point at;
    double ms;
  };
  std::vector<gap> gaps;
  const auto lines = d_.Lines();
  std::optional<steady::time_point> dropped;
  for (size_t i = firstLine; i < lines.size() && lines[i].at < flapEnded; i++) {
    if (lines[i].text.find(kDropped) != std::string::npos) {
      dropped = lines[i].at;
    } else if (dropped && lines[i].text.find(kStream) != std::string::npos) {
      gaps.push_back(
          {lines[i].at, std::chrono::duration<double, std::milli>(lines[i].at - *dropped).count()});
      dropped.reset();
    }
  }
  ASSERT_GE(gaps.size(), 3u);
  // Once the pauses have grown: the second half of the flap.
  const auto late = flapBegan + flapFor / 2;
  std::vector<double> lateMs;
  for (const auto& g : gaps) {
    if (g.at >= late) lateMs.push_back(g.ms);
  }
  std::sort(lateMs.begin(), lateMs.end());
  const double maxMs =
      std::max_element(gaps.begin(), gaps.end(), [](auto& a, auto& b) { return a.ms < b.ms; })->ms;
  const double perSec = gaps.size() / secs(flapEnded - flapBegan);
  const double latePerSec = lateMs.size() / secs(flapEnded - late);

  // Log lines written over the flap, by the sequence numbers of the uploaded
  // records of the marks around it.
  const std::string id = logID(h_);
  const auto seqStart = seqOf(id, startMark), seqEnd = seqOf(id, endMark);
  const double linesWritten = seqStart && seqEnd ? static_cast<double>(*seqEnd - *seqStart) : -1;
  const double linesPerSec = linesWritten / secs(held - flapBegan);

  std::cout << Sprintf(
      "flap of %.1f s: %d reconnects, %.2f/s (%.2f/s in its second half); first reconnect %.1f ms, "
      "median in the second half %.0f ms, longest %.0f ms\n",
      secs(flapEnded - flapBegan), static_cast<int>(gaps.size()), perSec, latePerSec, gaps.front().ms,
      lateMs.empty() ? 0.0 : lateMs[lateMs.size() / 2], maxMs);
  std::cout << Sprintf("log lines from the flap's start to the mark after it (%.1f s): %.0f, %.2f/s\n",
                       secs(held - flapBegan), linesWritten, linesPerSec);
  std::cout << Sprintf(
      "memory: private %s at warm-up, peak %s during the flap, %s after it (growth %s); RSS %s, %s, %s; "
      "threads %d, %d, %d\n",
      mibOrUnknown(warm.privateBytes), mibOrUnknown(peakPrivate), mibOrUnknown(end.privateBytes),
      end.privateBytes < 0 || warm.privateBytes < 0 ? std::string("unknown")
                                                    : mib(end.privateBytes - warm.privateBytes),
      mib(warm.rssBytes), mib(peakRSS), mib(end.rssBytes), initial.threads, warm.threads, end.threads);

  // The connection held before the flap had lasted: its loss is answered at
  // once, not after the pause the warm-up had grown to (at least 605 ms for
  // the eleventh failure in a row).
  EXPECT_LT(gaps.front().ms, 500.0);
  // A busy loop reconnects hundreds of times a second and writes thousands
  // of lines; here the pauses have grown to a second or more.
  EXPECT_LT(latePerSec, 20.0);
  ASSERT_FALSE(lateMs.empty());
  EXPECT_GE(lateMs[lateMs.size() / 2], 500.0);
  EXPECT_LT(maxMs, 7500.0 + 1000.0);  // the table's longest pause, and time to dial
  EXPECT_GE(linesWritten, 0) << "no record of " << startMark << " or " << endMark;
  EXPECT_LT(linesPerSec, 20.0);
#ifndef __SANITIZE_ADDRESS__
  // Under the address sanitizer freed blocks wait in a quarantine and the
  // sanitizer keeps records of its own, so the tray grows by tens of MiB
  // here; its figures are printed above. The bound is for the program as
  // built.
  EXPECT_LT(end.rssBytes - warm.rssBytes, 1 << 20);
#endif
  // Pools start their workers on demand up to a fixed bound (the uploader's
  // connection watchers: up to four, the first started by the first upload)
  // and let idle ones go, so a few may come or go between the two readings; a
  // thread kept per connection would add one per reconnect.
  EXPECT_LE(end.threads, warm.threads + kLateWorkers);
  EXPECT_GE(end.threads, warm.threads - kLateWorkers);

  // The daemon goes away after a connection that lasted: the pauses start
  // from the table's first row, k² × 10 ms for the k-th failure in a row,
  // times 0.5 up to 1.5, logged in whole milliseconds. The held connection
  // gave the pause lines' rate limit time to let the first two through.
  constexpr int kPauses = 2;
  d_.Close();
  bool before = true;
  std::vector<int> pauses;
  const auto readPauses = [&] {
    std::vector<std::pair<int64_t, std::string>> texts;  // by sequence number
    for (const auto& r : catcher_.Records(id)) {
      auto j = nlohmann::json::parse(r);
      texts.emplace_back(j["logtail"].value("proc_seq", int64_t{0}), j.value("text", ""));
    }
    std::sort(texts.begin(), texts.end());
    before = true;
    pauses.clear();
    for (const auto& [seq, text] : texts) {
      if (before) {
        before = text.find(endMark) == std::string::npos;
      } else if (text.starts_with(kPause)) {
        pauses.push_back(std::atoi(text.c_str() + kPause.size()));
      }
    }
  };
  for (const auto deadline = steady::now() + seconds(60);
       readPauses(), pauses.size() < static_cast<size_t>(kPauses) && steady::now() < deadline;) {
    (void)catcher_.WaitRequests(catcher_.Requests() + 1, seconds(5));
  }
  EXPECT_FALSE(before) << "no record of " << endMark;
  ASSERT_GE(pauses.size(), static_cast<size_t>(kPauses)) << tray_->OutputText();
  std::string seen;
  for (int k = 1; k <= kPauses; k++) {
    const int ms = pauses[static_cast<size_t>(k - 1)], base = k * k * 10;
    seen += Sprintf(" %d (%d..%d)", ms, base / 2, base * 3 / 2 - 1);
    EXPECT_GE(ms, base / 2) << "failure " << k;
    EXPECT_LT(ms, base * 3 / 2) << "failure " << k;
  }
  std::cout << "pauses after the daemon went away, ms (table range):" << seen << "\n";
  stopTray(*tray_);
  std::cout << Sprintf("whole test %.1f s\n", secs(steady::now() - began));
}

}  // namespace
}  // namespace wy::testing

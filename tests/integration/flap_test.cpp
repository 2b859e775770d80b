// The daemon drops the tray's connection after every notification, a
// thousand times: the tray reconnects each time without a back-off pause (a
// connection that was made resets it), its memory does not grow and its
// thread count stays the same. Once the daemon is gone for good, the pauses
// start again from the first row of the back-off table (read from the
// tray's uploaded log: pause lines are not echoed at the default level).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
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

constexpr int kWarmUp = 100;
constexpr int kCycles = 1000;
constexpr int kLateWorkers = 3;
constexpr std::string_view kDropped = "dropped after";
constexpr std::string_view kStart = "command: Start ";
constexpr std::string_view kAnswered = "start answered";

std::string mib(int64_t bytes) { return Sprintf("%.2f MiB", static_cast<double>(bytes) / (1 << 20)); }
std::string mibOrUnknown(int64_t bytes) { return bytes < 0 ? "unknown" : mib(bytes); }

class FlapTest : public ::testing::Test {
 protected:
  // Stops the flapping, waits for the tray's next connection and for the tray
  // to have handled everything sent on it, then reads its figures.
  ProcStats hold(std::string_view name) {
    d_.SetDropAfter(0);
    // Each connection of the tray gets one answer to its start, and all but
    // the one that stays have been dropped.
    const int drops = d_.Count(kDropped);
    EXPECT_TRUE(d_.WaitFor(kAnswered, drops + 1, seconds(60))) << tray_->OutputText();
    // Notifications are handled in order: once the tray logs this edit it
    // has handled everything sent before it.
    const std::string mark = Sprintf("flap-mark-%d", ++marks_);
    d_.SetHostname(mark);
    EXPECT_TRUE(tray_->WaitForLine(mark, seconds(60))) << name;
    auto s = ReadProcStats(tray_->Pid());
    EXPECT_TRUE(s) << s.error().Message();
    ProcStats got = s.value_or(ProcStats{});
    std::cout << Sprintf("%s: after %d drops: RSS %s, private %s, %d threads\n", name, d_.Count(kDropped),
                         mib(got.rssBytes), mibOrUnknown(got.privateBytes), got.threads);
    return got;
  }

  // Lets the daemon drop connections again until n more have been dropped.
  void flap(int n) {
    const int drops = d_.Count(kDropped);
    d_.SetDropAfter(1);
    ASSERT_TRUE(d_.WaitFor(kDropped, drops + n, seconds(90))) << d_.Count(kDropped);
  }

  Daemon d_;
  Home h_;
  tools::logcatcher::Catcher catcher_{{}};
  std::unique_ptr<ChildProcess> tray_;
  int marks_ = 0;
};

TEST_F(FlapTest, ThousandDroppedConnectionsLeaveMemoryThreadsAndBackoffAlone) {
  const auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(catcher_.Start());
  tray_ = startTray(h_, d_.Port(), {"-startup"}, {"WY_LOG_TARGET=" + catcher_.URL()});
  ASSERT_TRUE(tray_);
  ASSERT_TRUE(d_.WaitFor(kStart)) << tray_->OutputText();
  const ProcStats initial = hold("connected");

  flap(kWarmUp);
  const ProcStats warm = hold("warmed up");
  const size_t firstMeasured = d_.Lines().size();
  const auto flapBegan = std::chrono::steady_clock::now();
  flap(kCycles);
  const auto flapTook = std::chrono::steady_clock::now() - flapBegan;
  const ProcStats end = hold("end");

  // Every reconnect, timed from the drop to the tray's next message stream.
  std::vector<double> gapsMs;
  const auto lines = d_.Lines();
  std::optional<std::chrono::steady_clock::time_point> dropped;
  for (size_t i = firstMeasured; i < lines.size(); i++) {
    if (lines[i].text.find(kDropped) != std::string::npos) {
      dropped = lines[i].at;
    } else if (dropped && lines[i].text.find("message stream from") != std::string::npos) {
      gapsMs.push_back(std::chrono::duration<double, std::milli>(lines[i].at - *dropped).count());
      dropped.reset();
    }
  }
  std::sort(gapsMs.begin(), gapsMs.end());
  ASSERT_GE(gapsMs.size(), static_cast<size_t>(kCycles) - 1);
  const auto pct = [&](double p) { return gapsMs[static_cast<size_t>(p * (gapsMs.size() - 1))]; };
  std::cout << Sprintf(
      "%d cycles in %.1f s; reconnect after a drop: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
      kCycles, std::chrono::duration<double>(flapTook).count(), pct(0.5), pct(0.99), gapsMs.back());
  std::cout << Sprintf("RSS growth after warm-up %s (private %s); threads %d, %d, %d\n",
                       mib(end.rssBytes - warm.rssBytes),
                       mibOrUnknown(end.privateBytes < 0 ? -1 : end.privateBytes - warm.privateBytes),
                       initial.threads, warm.threads, end.threads);

#ifndef __SANITIZE_ADDRESS__
  // Under the address sanitizer freed blocks wait in a quarantine and the
  // sanitizer keeps records of its own, so the tray grows by tens of MiB
  // here; its figures are printed above. The bound is for the program as
  // built.
  EXPECT_LT(end.rssBytes - warm.rssBytes, 1 << 20);
#endif
  // Pools start their workers on demand up to a fixed bound (the uploader's
  // connection watchers: up to four, the first started by the first upload),
  // so a few may start late; a thread kept per connection would add a
  // thousand.
  EXPECT_LE(end.threads, warm.threads + kLateWorkers);
  EXPECT_GE(end.threads, warm.threads);
  EXPECT_LT(gapsMs.back(), 7500.0);  // the table's longest pause

  // The daemon goes away. Read from the tray's uploaded log, in its order:
  // up to the last mark no attempt failed and no pause was taken (a
  // connection that was made resets the back-off); after it, the pauses
  // start from the table's first row, k² × 10 ms for the k-th failure in a
  // row, times 0.5 up to 1.5, logged in whole milliseconds.
  const std::string id = logID(h_);
  const std::string lastMark = Sprintf("flap-mark-%d", marks_);
  constexpr std::string_view kPause = "runBackendClientBackoff: backoff: ";
  constexpr int kPauses = 6;
  d_.Close();
  for (const auto deadline = std::chrono::steady_clock::now() + seconds(60);
       catcher_.Count(id, kPause) < kPauses && std::chrono::steady_clock::now() < deadline;) {
    (void)catcher_.WaitRequests(catcher_.Requests() + 1, seconds(5));
  }
  std::vector<std::pair<int64_t, std::string>> texts;  // by sequence number
  for (const auto& r : catcher_.Records(id)) {
    auto j = nlohmann::json::parse(r);
    texts.emplace_back(j["logtail"].value("proc_seq", int64_t{0}), j.value("text", ""));
  }
  std::sort(texts.begin(), texts.end());
  bool flapping = true;
  int failedDuringFlap = 0;
  std::vector<int> pauses;
  for (const auto& [seq, text] : texts) {
    if (flapping) {
      failedDuringFlap += text.starts_with(kPause) || text.starts_with("runBackendClient: ");
      flapping = text.find(lastMark) == std::string::npos;
    } else if (text.starts_with(kPause)) {
      pauses.push_back(std::atoi(text.c_str() + kPause.size()));
    }
  }
  EXPECT_FALSE(flapping) << "no record of " << lastMark;
  EXPECT_EQ(failedDuringFlap, 0);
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
  std::cout << Sprintf("whole test %.1f s\n",
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
}  // namespace wy::testing

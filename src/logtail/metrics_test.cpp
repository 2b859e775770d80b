#include "logtail/metrics.h"

#include <gtest/gtest.h>

namespace wy::logtail::metrics {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(MetricsTest, VarintsAreZigZagHexLowBitsFirst) {
  struct {
    int64_t v;
    std::string want;
  } cases[] = {{0, "00"},
               {-1, "01"},
               {1, "02"},
               {63, "7e"},
               {64, "8001"},
               {-65, "8101"},
               {INT64_MIN, "ffffffffffffffffff01"}};
  for (const auto& c : cases) {
    std::string out;
    AppendVarint(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(MetricsTest, NamesOnceThenSendsChangesAtMostEvery15Seconds) {
  Registry r;
  auto* c = r.NewCounter("up");
  auto* g = r.NewGauge("q");
  auto* idle = r.NewCounter("idle");
  std::chrono::steady_clock::time_point t{hours(1)};
  EXPECT_EQ(r.Delta(t), "") << "nothing changed";

  c->Add(3), g->Set(-2);
  EXPECT_EQ(r.Delta(t + seconds(5)), "") << "too soon after the last report";
  // "up": N, length 2, name, S, wire 1, value 3; "gauge_q": wire 2, value -2.
  EXPECT_EQ(r.Delta(t + seconds(15)), "N04upS0206N0egauge_qS0403");

  c->Add(2), idle->Add(0);
  EXPECT_EQ(r.Delta(t + seconds(30)), "I0204") << "a change of 2 for wire 1";
  EXPECT_EQ(r.Delta(t + seconds(45)), "");

  c->Add(1), g->Set(-2);
  EXPECT_EQ(r.Delta(t + hours(5)), "N04upS020c") << "named again after four hours, full value 6";
}

}  // namespace
}  // namespace wy::logtail::metrics

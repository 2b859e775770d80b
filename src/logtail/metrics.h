#pragma once

// Named counters and gauges, and the compact change report the uploader
// attaches to records ("metrics"). The report names a metric once (again
// after four hours), then sends full values or changes by wire number, each
// number as a zig-zag varint in hex:
//
//   auto* drops = metrics::NewCounter("logtail_drops");
//   drops->Add(1);
//   cfg.MetricsDelta = metrics::Delta;   // at most one report per 15 s

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace wy::logtail::metrics {

class Metric {
 public:
  Metric(std::string name, bool gauge) : name_(std::move(name)), gauge_(gauge) {}
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }
  const std::string& Name() const { return name_; }
  bool Gauge() const { return gauge_; }

 private:
  friend class Registry;
  const std::string name_;
  const bool gauge_;
  std::atomic<int64_t> value_{0};
  // The reporter's, under its lock.
  int wire_ = 0;  // 0: not reported yet
  int64_t lastSent_ = 0;
  std::chrono::steady_clock::time_point lastNamed_{};
};

class Registry {
 public:
  // The metric lives as long as the registry.
  Metric* NewCounter(std::string name) { return add(std::move(name), false); }
  Metric* NewGauge(std::string name) { return add(std::move(name), true); }
  // The changes since the last report, in registration order; empty when
  // nothing changed or the last report is less than 15 s old.
  std::string Delta(std::chrono::steady_clock::time_point now);

 private:
  Metric* add(std::string name, bool gauge);
  std::mutex mu_;
  std::deque<Metric> metrics_;  // stable addresses
  int nextWire_ = 1;
  bool reported_ = false;
  std::chrono::steady_clock::time_point lastReport_{};
};

// The process's registry (the program registers nothing of its own yet).
Registry& Default();
Metric* NewCounter(std::string name);
Metric* NewGauge(std::string name);
// Default().Delta(now): the uploader's MetricsDelta source.
std::string Delta();

// One value as the report writes it: zig-zag, seven bits at a time, low bits
// first, each byte as two lower-case hex digits.
void AppendVarint(std::string& out, int64_t v);

}  // namespace wy::logtail::metrics

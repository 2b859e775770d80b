#pragma once

// A stand-in for the log collection service on 127.0.0.1: it takes the
// uploader's batches (POST /c/<collection>/<private id>, plain or Zstandard),
// checks them, and keeps every record as one compact JSON line per log ID, in
// memory and optionally in "<dir>/<public id>.jsonl". Faults (error answers,
// delays, dropped connections) are set by options and at run time, so tests
// can watch the uploader retry. The executable wraps it; tests run it
// in-process.
//
//   logcatcher::Catcher c({.port = 0});
//   c.Start();                       // WY_LOG_TARGET = c.URL()
//   c.FailNext(3, 500);              // the next three uploads get 500
//   c.WaitFor(publicID, "Program starting: v", 30s);

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace wy::tools::logcatcher {

inline constexpr size_t kDefaultMaxBody = 16 << 20;

struct Options {
  uint16_t port = 0;     // 0 picks a free port
  std::string dir;       // also append records to <dir>/<public id>.jsonl
  std::string certFile;  // with keyFile: HTTPS (Linux only)
  std::string keyFile;
  size_t maxBody = kDefaultMaxBody;  // larger bodies, before or after decoding: 413

  // Faults. Each request is first dropped, else delayed, else failed, while
  // the fault lasts; a count is used up by the requests it hits.
  int failStatus = 500;  // the answer of a failed request
  int failCount = 0;     // fail the next N requests
  Duration failFor{};    // fail every request for this long after Start
  int dropCount = 0;     // close the connection of the next N requests unanswered
  Duration dropFor{};    // ... or every request for this long after Start
  Duration delay{};      // wait this long before each answer
};

struct Args {
  Options opts;
  bool help = false;
};

// The command line without the program's name. Errors name the bad option.
std::expected<Args, Error> ParseArgs(std::span<const std::string> args);
// The --help text.
std::string Usage();

// Receives each log line of the catcher (no line end); one call at a time.
using LineFn = std::function<void(std::string_view line)>;

// What arrived for one log ID.
struct Counts {
  int requests = 0;  // POSTs to its address, faulted and refused ones included
  int batches = 0;   // accepted batches
  int records = 0;   // records kept
};

class Catcher {
 public:
  explicit Catcher(Options opts, LineFn out = {});
  // Close.
  ~Catcher();
  Catcher(const Catcher&) = delete;
  Catcher& operator=(const Catcher&) = delete;

  // Loads the certificate (HTTPS), makes the records folder, opens the port,
  // logs "listening on <URL>" and serves on tasks of its own.
  Error Start();
  uint16_t Port() const;
  // "http://127.0.0.1:<port>" (https with a certificate): the uploader's base URL.
  std::string URL() const;
  // Stops listening, ends every connection (cutting delays short) and waits
  // for their tasks.
  void Close();

  // Faults at run time; each replaces the fault of its kind.
  void FailNext(int n, int status = 500);
  void FailFor(Duration d, int status = 500);
  void DropNext(int n);
  void DropFor(Duration d);
  void SetDelay(Duration d);
  // Ends every fault: requests are answered at once and normally.
  void Heal();

  // Every request the catcher has read, whatever its path or answer.
  int Requests() const;
  // Waits until the catcher has read n requests; false at the timeout.
  bool WaitRequests(int n, Duration timeout) const;
  // Public IDs (64 hex digits) that have records, in sorted order.
  std::vector<std::string> LogIDs() const;
  // The records of a log ID in arrival order, each one compact JSON object.
  std::vector<std::string> Records(std::string_view publicID) const;
  Counts CountsFor(std::string_view publicID) const;
  // How many records of the log ID contain needle (in their JSON text).
  int Count(std::string_view publicID, std::string_view needle) const;
  // Waits until a record of the log ID contains needle; false at the timeout.
  bool WaitFor(std::string_view publicID, std::string_view needle, Duration timeout) const;

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

// The request body as JSON that a strict parser takes: inside strings,
// control bytes become \u00XX escapes and bytes that are not UTF-8 become
// U+FFFD. The uploader copies both unchanged into its text records.
std::string Tolerant(std::string_view body);

// The records of a request body (mended by Tolerant first), each as one compact JSON
// object in its own key order, or why the body is refused.
std::expected<std::vector<std::string>, std::string> ParseBatch(std::string_view body);

}  // namespace wy::tools::logcatcher

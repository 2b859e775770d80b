#pragma once

// The log uploader: every log line of the process is echoed to the console,
// encoded as a record, queued in a buffer, and sent in batches by one upload
// task to the log collection service (HTTP POST, Zstandard when that pays).
//
//   auto lg = logtail::NewLogger({.Collection = "wyrelink-gui.log.wyrelink.invalid", ...});
//   lg->Write("hello");                  // any task
//   lg->Shutdown(deadlineCtx);           // uploads what it can, then stops

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/io.h"
#include "logtail/backoff/backoff.h"
#include "logtail/buffer.h"
#include "logtail/id.h"
#include "types/logger/logger.h"

namespace wy::logtail {

// One POST to the collection service, as the uploader makes it.
struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct Response {
  int status = 0;
  std::string body;  // at most the limit the caller gave
};
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends r and reads at most maxBody bytes of the answer's body.
  virtual std::expected<Response, Error> Post(const Context& ctx, const Request& r, size_t maxBody) = 0;
};

// Compresses one batch into one frame.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual std::expected<std::string, Error> EncodeAll(std::string_view src) = 0;
  virtual Error Close() = 0;
};

struct Config {
  std::string Collection;
  logtail::PrivateID PrivateID;  // its text is part of the upload address
  // Empty: "https://" + the default log host; with no default host either,
  // nothing is uploaded and records stay in the buffer.
  std::string BaseURL;
  std::shared_ptr<HTTPClient> HTTPC;
  bool SkipClientTime = false;
  bool LowMemory = false;
  // The wall clock and the local zone's offset at a moment; empty: the system's.
  std::function<std::chrono::system_clock::time_point()> TimeNow;
  std::function<int(std::time_t)> ZoneOffset;
  std::shared_ptr<Writer> Stderr;  // empty: the process's standard error
  int StderrLevel = 0;
  std::shared_ptr<logtail::Buffer> Buffer;  // empty: a queue in memory
  std::function<std::unique_ptr<Encoder>()> NewZstdEncoder;
  std::function<std::string()> MetricsDelta;
  bool IncludeProcID = false;
  bool IncludeProcSequence = false;
  Clock* BackoffClock = nullptr;  // the retry wait's clock; empty: the system's
};

// Batches above this size are offered to the compressor, whose result is used
// when it saves more than kMinCompressionSaving bytes.
inline constexpr size_t kMinCompressSize = 256;
inline constexpr size_t kMinCompressionSaving = 64;
inline constexpr size_t kMaxErrorBody = 1 << 20;
inline constexpr auto kUploadTimeout = std::chrono::seconds(45);
inline constexpr auto kMaxBackoff = std::chrono::seconds(30);

class Logger final : public Writer {
 public:
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One log line: echoed, encoded and queued. Returns the line's length
  // without its level marker.
  std::expected<size_t, Error> Write(std::string_view line) override;
  // Formats and writes one line.
  void Logf(std::string_view format, std::span<const FmtArg> args);
  // This logger as a log function.
  types::logger::Logf AsLogf();

  // Uploads what it still can and stops the upload task; ctx's end cuts a
  // hanging upload short. Lines written later are queued but not sent.
  Error Shutdown(const Context& ctx);
  Error Close() { return Shutdown(Background()); }
  Error Flush() { return {}; }

  const logtail::PrivateID& PrivateID() const { return cfg_.PrivateID; }
  void SetVerbosityLevel(int level) { stderrLevel_.store(level); }
  // The upload address; empty when there is no service to send to.
  const std::string& URL() const { return url_; }

 private:
  friend std::unique_ptr<Logger> NewLogger(Config cfg);
  explicit Logger(Config cfg);

  void uploading(const Context& ctx);
  // Whether the body counts as sent (200, or 400: dropped), and why not.
  std::pair<bool, Error> upload(const Context& ctx, const std::string& body, size_t origLen);
  std::string rawRecord(std::string_view raw);
  void console(std::string_view text);
  std::string clientTime();

  Config cfg_;
  std::string url_;
  uint32_t procID_ = 0;
  std::atomic<int> stderrLevel_;
  std::unique_ptr<Encoder> zstd_;
  backoff::Backoff bo_;
  bool explainedRaw_ = false;  // the upload task's

  std::mutex writeMu_;  // orders encoding and storing
  uint64_t procSequence_ = 0;

  Chan<bool> sent_{1};
  Event shutdownStart_;
  Event shutdownDone_;
  CancelFunc cancelUpload_;
  std::jthread task_;
  std::once_flag shutdownOnce_;
  Error shutdownErr_;
};

// A started logger; it writes "logtail started" through itself.
std::unique_ptr<Logger> NewLogger(Config cfg);

}  // namespace wy::logtail

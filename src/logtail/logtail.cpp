/*
 * Takes log lines from any thread, echoes them, and stores them as records that one upload task
 * sends in batches. Write encodes and stores under writeMu_, then wakes the task through sent_.
 * The task drains the buffer into a body, posts it until it is accepted or refused for good, and
 * only then commits. Shutdown sets shutdownStart_, waits for shutdownDone_ or its context, joins
 * the task and closes the encoder. Messages about uploading go to the console alone, so a failing
 * upload does not create more records to upload.
 */
#include "logtail/logtail.h"

#include <random>

#include "base/fmt.h"
#include "base/select.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "base/time.h"
#include "logtail/batch.h"
#include "logtail/record.h"
#include "logtail/settings.h"

namespace wy::logtail {

namespace {

uint32_t randomProcID() {
  std::random_device rd;  // the system's cryptographic source
  uint32_t id = rd();
  // procID_ is 0 when the id is switched off, so a drawn 0 is replaced to keep the two cases
  // apart.
  return id == 0 ? 7 : id;
}

}  // namespace

// cfg_ is declared first in the class, so the initializers after it may read it; they must not use
// cfg, which has been moved from.
Logger::Logger(Config cfg)
    : cfg_(std::move(cfg)),
      stderrLevel_(cfg_.StderrLevel),
      bo_("logtail", types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) {
            std::string line = Vsprintf(f, a);
            while (!line.empty() && line.back() == '\n') line.pop_back();
            console(line + "\n");
          }),
          kMaxBackoff, cfg_.BackoffClock ? *cfg_.BackoffClock : SystemClock()) {}

std::unique_ptr<Logger> NewLogger(Config cfg) {
  if (cfg.BaseURL.empty() && !kDefaultLogHost.empty())
    cfg.BaseURL = "https://" + std::string(kDefaultLogHost);
  if (!cfg.TimeNow) cfg.TimeNow = [] { return std::chrono::system_clock::now(); };
  if (!cfg.ZoneOffset) cfg.ZoneOffset = LocalZoneOffset;
  if (!cfg.Buffer) cfg.Buffer = NewMemoryBuffer(cfg.LowMemory ? kMemBufferSizeLowMemory : kMemBufferSize);
  std::unique_ptr<Logger> l(new Logger(std::move(cfg)));
  if (!l->cfg_.BaseURL.empty())
    l->url_ = l->cfg_.BaseURL + "/c/" + l->cfg_.Collection + "/" + l->cfg_.PrivateID.String();
  // The url, process id and encoder are set before the task starts, because the task reads them
  // without a lock.
  if (l->cfg_.IncludeProcID) l->procID_ = randomProcID();
  if (l->cfg_.NewZstdEncoder) l->zstd_ = l->cfg_.NewZstdEncoder();
  auto [ctx, cancel] = WithCancel(Background());
  l->cancelUpload_ = cancel;
  if (l->url_.empty()) {
    // No service to send to: records stay in the buffer (a disk buffer
    // keeps them for a later run that has one).
    l->shutdownDone_.Set();
  } else {
    Logger* self = l.get();
    // The task holds a plain pointer to the logger, which stays valid because the destructor joins
    // the task through Shutdown.
    l->task_ = GoJoinable("logtail upload", [self, ctx = ctx] { self->uploading(ctx); });
  }
  (void)l->Write("logtail started");
  return l;
}

Logger::~Logger() {
  // Whatever is still unsent stays in the buffer: a destroyed logger does not
  // wait for a service that may never answer.
  auto [ctx, cancel] = WithCancel(Background());
  // Already cancelled, so Shutdown gives up on an upload in progress. After an earlier Shutdown
  // the call does nothing.
  cancel();
  (void)Shutdown(ctx);
}

// Called by writers and by the upload task with no lock held in common, so the Writer has to
// accept concurrent calls.
void Logger::console(std::string_view text) {
  Writer& w = cfg_.Stderr ? *cfg_.Stderr : Stderr();
  (void)w.Write(text);
}

std::string Logger::clientTime() {
  const auto now = cfg_.TimeNow();
  return RFC3339Nano(now, cfg_.ZoneOffset(std::chrono::system_clock::to_time_t(now)));
}

std::expected<size_t, Error> Logger::Write(std::string_view line) {
  if (line.empty()) return 0;
  Leveled l = ParseAndRemoveLogLevel(line);
  // A line that was only its marker says nothing.
  if (l.text.empty()) return 0;
  // A lower level is more important: at the default 0, "[v1] hello" is stored but not echoed.
  if (l.level <= stderrLevel_.load()) {
    if (l.text.back() == '\n') {
      console(l.text);
    } else {
      console(std::string(l.text) + "\n");
    }
  }
  // Held from numbering to storing, so records enter the buffer in proc_seq order.
  std::lock_guard lock(writeMu_);
  RecordMeta meta;
  if (cfg_.IncludeProcSequence) meta.procSeq = ++procSequence_;
  meta.procID = procID_;
  meta.level = l.level;
  meta.lowMemory = cfg_.LowMemory;
  if (!cfg_.SkipClientTime) meta.clientTime = clientTime();
  std::string record;
  if (l.text.front() == '{') {
    auto r = JSONRecord(l.text, meta);
    if (!r) {
      console(Sprintf("logtail: re-encoding JSON failed: %v\n", r.error()));
      // Fatalf must not return: r holds no record to move from below.
      stdlog::Fatalf("logtail: re-encoding JSON failed: %v", r.error());
    }
    record = std::move(*r);
  } else {
    // Asked for on text lines only, so a JSON line does not use up a metrics delta.
    if (cfg_.MetricsDelta) meta.metrics = cfg_.MetricsDelta();
    record = TextRecord(l.text, meta);
  }
  auto stored = cfg_.Buffer->Write(record);
  // sent_ holds one signal. If one is already waiting, this send is dropped without loss, since a
  // drain is due anyway.
  sent_.TrySend(true);
  if (!stored) return std::unexpected(stored.error());
  return l.text.size();
}

void Logger::Logf(std::string_view format, std::span<const FmtArg> args) {
  (void)Write(Vsprintf(format, args));
}

types::logger::Logf Logger::AsLogf() {
  return types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) { Logf(f, a); });
}

std::string Logger::rawRecord(std::string_view raw) {
  // Only the upload task gets here, so the flag needs no lock.
  if (!explainedRaw_) {
    explainedRaw_ = true;
    console("RAW-STDERR: ***\n");
    console(
        "RAW-STDERR: *** Lines prefixed with RAW-STDERR below bypassed logtail and probably come from a "
        "previous "
        "run of the program\n");
    console("RAW-STDERR: ***\n");
    console("RAW-STDERR:\n");
  }
  std::string line = "RAW-STDERR: " + std::string(raw);
  if (line.back() != '\n') line += '\n';
  console(line);
  return TextRecord(raw, RecordMeta{.lowMemory = cfg_.LowMemory});
}

void Logger::uploading(const Context& ctx) {
  DrainHooks hooks{
      .waitForRecord =
          [&] {
            // The next record, unless shutdown has started or the task ends.
            return Select(RecvCase(sent_), DoneCase(shutdownStart_), DoneCase(ctx)) == 0;
          },
      .rawRecord = [this](std::string_view raw) { return rawRecord(raw); },
  };
  // DrainPending fills this. It is moved into body, which then stays the same for every retry.
  std::string batch;
  for (;;) {
    if (DrainPending(*cfg_.Buffer, hooks, batch)) {
      std::string body = std::move(batch);
      size_t origLen = 0;
      if (zstd_ && body.size() > kMinCompressSize) {
        auto z = zstd_->EncodeAll(body);
        // Saving exactly 64 bytes is not enough: a 400-byte body is replaced by 335 bytes but not
        // by 336. If encoding fails, the body goes out plain with origLen 0.
        if (z && z->size() + kMinCompressionSaving < body.size()) {
          origLen = body.size();
          body = std::move(*z);
        }
      }
      for (;;) {
        // Leaves without Commit, so the batch is not marked as sent.
        if (ctx.Err()) {
          shutdownDone_.Set();
          return;
        }
        auto [uploaded, err] = upload(ctx, body, origLen);
        // Only now may the buffer forget the batch's records: a process
        // killed before this sends them again on its next run.
        if (uploaded) cfg_.Buffer->Commit();
        if (err) console(Sprintf("logtail: upload: %v\n", err));
        bo_.BackOff(ctx, err);
        // A refused batch (400) has both uploaded and err set: it is committed, reported and
        // waited for, but not retried.
        if (uploaded) break;
      }
    }
    if (shutdownStart_.IsSet() || ctx.Err()) break;
  }
  shutdownDone_.Set();
}

std::pair<bool, Error> Logger::upload(const Context& ctx, const std::string& body, size_t origLen) {
  const bool compressed = origLen > 0;
  const char* word = compressed ? "compressed" : "not-compressed";
  if (!cfg_.HTTPC)
    return {false, Errorf("log upload of %d bytes %s failed: no HTTP client", body.size(), word)};
  Request req{.url = url_, .headers = {}, .body = body};
  if (compressed) {
    req.headers.emplace_back("Content-Encoding", "zstd");
    req.headers.emplace_back("Orig-Content-Length", std::to_string(origLen));
  }
  // Limits one try; the task's own ctx, cancelled by Shutdown, can end it sooner.
  auto [c, cancel] = WithTimeout(ctx, kUploadTimeout);
  auto resp = cfg_.HTTPC->Post(c, req, kMaxErrorBody);
  cancel();
  if (!resp) return {false, Errorf("log upload of %d bytes %s failed: %v", body.size(), word, resp.error())};
  if (resp->status == 200) return {true, {}};
  // 400: the service will never take this batch; it is dropped after the wait.
  return {resp->status == 400,
          Errorf("log upload of %d bytes %s failed %d: %q", body.size(), word, resp->status, resp->body)};
}

Error Logger::Shutdown(const Context& ctx) {
  // Later callers wait for the first to finish and get the same result; only the first caller's
  // ctx counts. That ctx is the only limit on the retries.
  std::call_once(shutdownOnce_, [&] {
    shutdownStart_.Set();
    (void)Write("logger closing down\n");
    if (Select(DoneCase(shutdownDone_), DoneCase(ctx)) == 1) {
      cancelUpload_();  // a hanging upload is cut short
      shutdownDone_.Wait();
    }
    // The encoder is closed after the join, as the task may be using it until then.
    if (task_.joinable()) task_.join();
    if (zstd_) shutdownErr_ = zstd_->Close();
  });
  return shutdownErr_;
}

}  // namespace wy::logtail

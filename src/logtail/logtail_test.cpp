/*
 * Runs a real Logger, upload task included, against a scripted collection service and a console
 * kept in memory. Fixture wires both into a Config, and each test then reads the requests and the
 * echoed text. The upload task runs beside the test, so tests wait on the service for a request
 * instead of sleeping. Those waits have no time limit: a request that never comes hangs the test
 * rather than failing it.
 */
#include "logtail/logtail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>

#include "logtail/settings.h"

namespace wy::logtail {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The collection service: answers each POST with the next scripted status
// (200 once the script is used up) and keeps every request.
class FakeService : public HTTPClient {
 public:
  std::expected<Response, Error> Post(const Context& ctx, const Request& r, size_t) override {
    // Storing the request and choosing its answer happen under one lock. A test that has seen
    // request n can therefore script an answer without it being used for request n.
    std::unique_lock l(mu_);
    requests_.push_back(r);
    cv_.notify_all();
    if (hang_) {
      // Released before waiting, so the test can still look at the requests while this call hangs
      // until its context ends.
      l.unlock();
      (void)ctx.Done().Wait(ctx);
      return std::unexpected(ctx.Err());
    }
    if (script_.empty()) return Response{200, ""};
    auto next = script_.front();
    script_.pop_front();
    return next;
  }
  void Script(std::expected<Response, Error> r) {
    std::lock_guard l(mu_);
    script_.push_back(std::move(r));
  }
  void Hang() {
    std::lock_guard l(mu_);
    hang_ = true;
  }
  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // Waits for n requests; all requests so far.
  std::vector<Request> WaitForCount(size_t n) {
    std::unique_lock l(mu_);
    // Counts requests, not records: one request may carry several records, and retries count too.
    cv_.wait(l, [&] { return requests_.size() >= n; });
    return requests_;
  }
  // Waits for a request whose body contains text; all requests so far.
  std::vector<Request> WaitFor(std::string_view text) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] {
      for (const auto& r : requests_) {
        // Searches the raw JSON, so text must be a piece that escaping leaves unchanged, such as
        // "quoted" without its quotation marks.
        if (r.body.find(text) != std::string::npos) return true;
      }
      return false;
    });
    return requests_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::deque<std::expected<Response, Error>> script_;
  bool hang_ = false;
};

// Collects the echo; it locks because the test's thread and the upload task both write to it.
class Console : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    std::lock_guard l(mu_);
    text_ += p;
    return p.size();
  }
  std::string Text() {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// The records of one upload body.
std::vector<nlohmann::json> records(const std::string& body) {
  // Needs an uncompressed body, which is a JSON array with one element per record.
  auto arr = nlohmann::json::parse(body);
  return std::vector<nlohmann::json>(arr.begin(), arr.end());
}

// Declared before the logger in each test, so it is destroyed after it. The Config shares
// ownership of the service and the console.
struct Fixture {
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<Console> console = std::make_shared<Console>();
  Config cfg() {
    Config c;
    c.Collection = "wyrelink-gui.log.wyrelink.invalid";
    c.BaseURL = "https://log.wyrelink.invalid";
    // 64 times 'a' is the shortest and longest text FromText accepts, giving 32 bytes of 0xAA and
    // a predictable upload address.
    c.PrivateID = *PrivateID::FromText(std::string(64, 'a'));
    c.HTTPC = service;
    c.Stderr = console;
    // Leaves the time out of the records, so their content does not depend on the clock.
    c.SkipClientTime = true;
    return c;
  }
};

TEST(LoggerTest, UploadsEachLineAsARecord) {
  Fixture f;
  Config c = f.cfg();
  c.IncludeProcID = true;
  c.IncludeProcSequence = true;
  auto lg = NewLogger(c);
  EXPECT_EQ(lg->URL(),
            "https://log.wyrelink.invalid/c/wyrelink-gui.log.wyrelink.invalid/" + std::string(64, 'a'));
  ASSERT_TRUE(lg->Write("[v1] hello").has_value());
  ASSERT_TRUE(lg->Write("tab\there \"quoted\"").has_value());
  std::vector<nlohmann::json> got;
  // The three lines may arrive in one, two or three batches, so the records of all requests are
  // joined before counting.
  for (const auto& r : f.service->WaitFor("quoted")) {
    EXPECT_TRUE(r.headers.empty());  // no compressor: plain, and no User-Agent either
    for (auto& rec : records(r.body)) got.push_back(rec);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["text"], "logtail started");
  EXPECT_EQ(got[1]["text"], "hello");
  EXPECT_EQ(got[1]["v"], 1);
  EXPECT_EQ(got[2]["text"], "tab\there \"quoted\"");
  for (int i = 0; i < 3; i++) {
    // Numbering starts at 1 with "logtail started", which NewLogger writes before the test's own
    // lines.
    EXPECT_EQ(got[i]["logtail"]["proc_seq"], i + 1);
    EXPECT_EQ(got[i]["logtail"]["proc_id"], got[0]["logtail"]["proc_id"]);
  }
  // Level 1 is not echoed at the default level 0; the rest is, line by line.
  EXPECT_EQ(f.console->Text(), "logtail started\ntab\there \"quoted\"\n");
}

// A compressor whose output is the input minus a fixed number of bytes.
class Shrinker : public Encoder {
 public:
  explicit Shrinker(size_t saving) : saving_(saving) {}
  std::expected<std::string, Error> EncodeAll(std::string_view src) override {
    // src must be at least saving_ long, or the subtraction wraps round. The logger offers only
    // bodies above 256 bytes, and the largest saving used is 100.
    return std::string(src.size() - saving_, 'z');
  }
  Error Close() override { return {}; }

 private:
  size_t saving_;
};

TEST(LoggerTest, CompressesOnlyWhenItSavesMoreThan64Bytes) {
  // For a body of n bytes, a saving of 50 gives n - 50 + 64, which is not below n, so it goes
  // plain; a saving of 100 gives n - 36, so it is compressed.
  for (size_t saving : {50u, 100u}) {
    Fixture f;
    Config c = f.cfg();
    c.NewZstdEncoder = [saving] { return std::make_unique<Shrinker>(saving); };
    auto lg = NewLogger(c);
    // Waiting here also keeps the start line out of the long line's batch.
    auto first = f.service->WaitFor("logtail started");  // a short batch: never compressed
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].headers.empty());
    // 400 characters take the body past the 256-byte minimum for compression.
    const std::string line(400, 'x');
    ASSERT_TRUE(lg->Write(line).has_value());
    // A compressed body no longer contains the line, only the z's Shrinker fills it with.
    auto all = saving > 64 ? f.service->WaitFor("zzzz") : f.service->WaitFor(line);
    const Request& r = all.back();
    if (saving > 64) {
      ASSERT_EQ(r.headers.size(), 2u);
      EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Encoding", "zstd"}));
      EXPECT_EQ(r.headers[1].first, "Orig-Content-Length");
      // The header carries the size before compression, which is the sent size plus what Shrinker
      // took off.
      EXPECT_EQ(r.headers[1].second, std::to_string(r.body.size() + saving));
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
  }
}

TEST(LoggerTest, RetriesFailuresAndDropsWhatTheServiceRefuses) {
  Fixture f;
  // Scripted before the logger exists, because its start line is uploaded at once.
  f.service->Script(std::unexpected(Error::New("connection refused")));
  f.service->Script(Response{500, "busy"});
  auto lg = NewLogger(f.cfg());
  // Three tries of the same body: refused, 500, then taken.
  auto reqs = f.service->WaitForCount(3);
  // A retry sends the same bytes again, even if more lines have been queued in the meantime.
  EXPECT_EQ(reqs[1].body, reqs[0].body);
  EXPECT_EQ(reqs[2].body, reqs[0].body);
  const std::string n = std::to_string(reqs[0].body.size());
  // Present by now: the task reports each failure before it makes the next try.
  EXPECT_THAT(f.console->Text(), HasSubstr("logtail: upload: log upload of " + n +
                                           " bytes not-compressed failed: connection refused\n"));
  EXPECT_THAT(f.console->Text(), HasSubstr("logtail: upload: log upload of " + n +
                                           " bytes not-compressed failed 500: \"busy\"\n"));
  EXPECT_THAT(f.console->Text(), HasSubstr("logtail: [v1] backoff: "));

  // 400: the batch is gone after one try.
  f.service->Script(Response{400, "bad"});
  ASSERT_TRUE(lg->Write("refused").has_value());
  ASSERT_TRUE(lg->Write("after").has_value());
  auto later = f.service->WaitFor("after");
  int refusedTries = 0;
  // Adds 1 for each request that holds the line. The count is 1 whether "after" shared the refused
  // batch or came in a later one; a retry would make it 2.
  for (const auto& r : later) refusedTries += r.body.find("refused") != std::string::npos;
  EXPECT_EQ(refusedTries, 1);
}

TEST(LoggerTest, ShutdownCutsAHangingUploadShortAtTheDeadline) {
  Fixture f;
  f.service->Hang();
  auto lg = NewLogger(f.cfg());
  f.service->WaitFor("logtail started");
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(50));
  // An Error that tests false means none: reaching the deadline is not reported as a failure.
  EXPECT_FALSE(lg->Shutdown(ctx));
  cancel();
  EXPECT_THAT(f.console->Text(), HasSubstr("logger closing down\n"));
  // Later lines are still echoed and queued, not sent.
  ASSERT_TRUE(lg->Write("after shutdown").has_value());
  EXPECT_THAT(f.console->Text(), HasSubstr("after shutdown\n"));
}

// A build that names no log service: nothing is sent, the records wait in
// the buffer for a run that has one, and shutdown does not wait.
TEST(LoggerTest, WithoutAServiceRecordsStayInTheBuffer) {
  // With a default host, NewLogger would fill in the empty BaseURL and start uploading.
  if (!kDefaultLogHost.empty()) GTEST_SKIP() << "this build names a log host";
  Fixture f;
  // The test keeps its own reference, so it can read the buffer after the logger has shut down.
  auto buf = std::shared_ptr<Buffer>(NewMemoryBuffer(kMemBufferSize));
  Config c = f.cfg();
  c.BaseURL.clear();
  c.Buffer = buf;
  auto lg = NewLogger(c);
  EXPECT_EQ(lg->URL(), "");
  ASSERT_TRUE(lg->Write("kept").has_value());
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lg->Shutdown(ctx));
  cancel();
  // Far below the 5-second deadline, which shows that Shutdown returned by itself: without a
  // service, shutdownDone_ is set from the start.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(f.service->Requests().empty());
  std::vector<std::string> texts;
  // An empty result means nothing is left to read; an error inside the result ends the loop as
  // well.
  while (auto line = buf->TryReadLine()) {
    if (!line->has_value()) break;
    texts.push_back(nlohmann::json::parse(**line)["text"]);
  }
  EXPECT_THAT(texts, ElementsAre("logtail started", "kept", "logger closing down\n"));
}

TEST(LoggerTest, RawTextFromAPreviousRunIsExplainedOnceAndSent) {
  Fixture f;
  auto buf = std::shared_ptr<Buffer>(NewMemoryBuffer(kMemBufferSize));
  // Plain text stored directly, not through a Logger, stands in the buffer as output that was
  // never encoded as a record.
  ASSERT_TRUE(buf->Write("panic: old crash\n").has_value());
  ASSERT_TRUE(buf->Write("goroutine 1\n").has_value());
  Config c = f.cfg();
  c.Buffer = buf;
  auto lg = NewLogger(c);
  // "logtail started" is queued behind the two raw lines, so once it arrives they have been sent
  // too.
  auto reqs = f.service->WaitFor("logtail started");
  std::vector<std::string> texts;
  for (const auto& r : reqs) {
    for (auto& rec : records(r.body)) texts.push_back(rec["text"]);
  }
  EXPECT_THAT(texts, ElementsAre("panic: old crash\n", "goroutine 1\n", "logtail started"));
  const std::string out = f.console->Text();
  // The explanation comes once, before the first raw line.
  const size_t explained = out.find("bypassed logtail");
  ASSERT_NE(explained, std::string::npos);
  // Two raw lines were read but the explanation is printed for the first only, as explainedRaw_
  // stays set.
  EXPECT_EQ(out.find("bypassed logtail", explained + 1), std::string::npos);
  EXPECT_LT(explained, out.find("RAW-STDERR: panic"));
  EXPECT_THAT(out, HasSubstr("RAW-STDERR: panic: old crash\nRAW-STDERR: goroutine 1\n"));
}

}  // namespace
}  // namespace wy::logtail

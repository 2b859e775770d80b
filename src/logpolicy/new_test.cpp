// The policy as the tray creates it: identity on disk, where the log goes,
// what the first lines say.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/testing/env_scope.h"
#include "base/testing/temp_dir.h"
#include "logpolicy/config.h"
#include "logpolicy/policy.h"
#include "logtail/settings.h"
#include "logtail/zstd.h"
#include "version/version.h"

namespace wy::logpolicy {
namespace {

using testing::EnvScope;
using ::testing::HasSubstr;

// Takes every upload and keeps its records' texts.
class Collector final : public logtail::HTTPClient {
 public:
  // A body is compressed only when the Orig-Content-Length header comes with it; that header's
  // value is the decoded size handed to the decoder. Without the header the body is parsed as it
  // came.
  std::expected<logtail::Response, Error> Post(const Context&, const logtail::Request& r, size_t) override {
    std::string body = r.body;
    for (const auto& [k, v] : r.headers) {
      if (k == "Orig-Content-Length") body = *logtail::ZstdDecode(r.body, std::stoul(v));
    }
    std::lock_guard l(mu_);
    url_ = r.url;
    // Each element of the uploaded JSON array is one record. They are appended in order of arrival
    // across uploads, which the sequence check in the first test relies on.
    for (const auto& rec : nlohmann::json::parse(body)) records_.push_back(rec);
    cv_.notify_all();
    return logtail::Response{200, ""};
  }
  std::vector<nlohmann::json> Records() {
    std::lock_guard l(mu_);
    return records_;
  }
  std::string URL() {
    std::lock_guard l(mu_);
    return url_;
  }
  // Takes the lock and then calls texts(), which takes none itself. The split lets WaitFor's
  // predicate read the same text while it already holds mu_, since a std::mutex must not be locked
  // twice by one thread.
  std::string Texts() {
    std::lock_guard l(mu_);
    return texts();
  }
  // Waits until a record holds needle; lines may still be on their way when
  // the test has logged them.
  bool WaitFor(std::string_view needle) {
    std::unique_lock l(mu_);
    // The predicate is tested before the first wait, so a line that has already arrived returns at
    // once. After 30 seconds without the needle the result is false.
    return cv_.wait_for(l, std::chrono::seconds(30),
                        [&] { return texts().find(needle) != std::string::npos; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Call with mu_ held. Texts are joined with nothing between them, so a needle may span two
  // records; a record without a text field adds nothing.
  std::string texts() const {
    std::string all;
    for (const auto& r : records_) all += r.value("text", "");
    return all;
  }
  std::vector<nlohmann::json> records_;
  std::string url_;
};

// Runs New with a collector as every transport and ends it again, leaving
// the standard logger as it found it.
struct PolicyRun {
  std::shared_ptr<Collector> service = std::make_shared<Collector>();
  std::vector<std::string> hosts;
  Policy policy;

  // An empty logHost still sets Options::LogHost, so New takes it as "no service" and does not
  // fall back to the build's host. An empty target means that no log target is set.
  explicit PolicyRun(std::string_view collection, std::string target = "",
                     std::string logHost = "log.wyrelink.invalid") {
    Options o;
    o.LogHost = logHost;
    o.Args = {"/opt/wyrelink-gui", "-startup", "say \"hi\""};
    o.CmdName = "wyrelink-gui";
    o.ExeName = "wyrelink-gui";
    // Records each host New asks a transport for, in call order, and hands out the same collector
    // each time, so nothing is dialled.
    o.NewTransport = [this](const std::string& host, const std::string&) {
      hosts.push_back(host);
      return service;
    };
    // Setting this keeps New away from getLogTarget, whose answer is fixed for the whole process
    // at its first call and would carry over from one test to the next.
    o.LogTarget = [target] { return target; };
    policy = New(collection, o);
  }
  // May be called more than once: clearing policy makes the destructor's call return at the first
  // line. The logger's output is reset only after Shutdown, because Shutdown still writes a line
  // through it.
  void Stop() {
    if (!policy.Logtail) return;
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(30));
    EXPECT_FALSE(Shutdown(policy, ctx));
    cancel();
    policy = {};
    stdlog::SetOutput(nullptr);
    stdlog::SetFlags(stdlog::LstdFlags);
  }
  ~PolicyRun() { Stop(); }
};

// Declaration order matters here: run is destroyed first, then the environment is restored, and
// the folder goes last, when nothing writes to it any more.
TEST(PolicyTest, FirstStartMakesAnIdentityAndSaysSoInTheLog) {
  ::wy::testing::TempDir dir;
  EnvScope env(
      {{"WY_LOGS_DIR", dir.path()}, {"WY_PLEASE_PANIC", std::nullopt}, {"WY_DEBUG_LOG_TIME", std::nullopt}});
  PolicyRun run(logtail::kNodeCollection);
  stdlog::Printf("ipnserver: knotcfg ready");
  EXPECT_TRUE(run.service->WaitFor("wylserver: wycfg ready\n")) << "rewritten on the way";
  run.Stop();

  // The file is named after Options::CmdName, so "wyrelink-gui" gives "wyrelink-gui.log.conf" in
  // the folder from WY_LOGS_DIR.
  const std::string cfgPath = JoinPath(dir.path(), "wyrelink-gui.log.conf");
  auto cfg = ConfigFromFile(cfgPath);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_FALSE(Validate(*cfg, logtail::kNodeCollection));

  // One entry only: with an empty log target New asks for a transport once, for the service's
  // host.
  EXPECT_EQ(run.hosts, std::vector<std::string>{"log.wyrelink.invalid"});
  EXPECT_EQ(run.service->URL(), Sprintf("https://%s/c/%s/%s", "log.wyrelink.invalid",
                                        logtail::kNodeCollection, cfg->PrivateID.String()));
  std::string texts = run.service->Texts();
  // Arguments are written with %q, so the inner quotes of say "hi" appear with backslashes in the
  // line.
  EXPECT_THAT(texts, HasSubstr(Sprintf("Program starting: v%s, %s: {\"/opt/wyrelink-gui\", \"-startup\", "
                                       "\"say \\\"hi\\\"\"}\n",
                                       version::Long(), detail::toolchain())));
  EXPECT_THAT(texts, HasSubstr("LogID: " + cfg->PublicID.String() + "\n"));
  // The folder starts empty, so reading fails and Validate is given no configuration at all. Both
  // notes are made before the uploader exists and pass the keyword rewriting later, which turns
  // "logpolicy" into "wlogpolicy".
  EXPECT_THAT(texts, HasSubstr("wlogpolicy.ConfigFromFile " + cfgPath + ": "));
  EXPECT_THAT(texts, HasSubstr("wlogpolicy.Config.Validate for " + cfgPath + ": config is nil\n"));

  // The node collection numbers its records.
  auto recs = run.service->Records();
  ASSERT_GE(recs.size(), 3u);
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i]["logtail"]["proc_id"], recs[0]["logtail"]["proc_id"]);
    // Numbering starts at 1 and has no gaps: record 0 carries 1, record 1 carries 2, and so on.
    EXPECT_EQ(recs[i]["logtail"]["proc_seq"], i + 1);
  }
}

TEST(PolicyTest, ReplacesAnIdentityItCannotUseAndKeepsOneItCan) {
  const std::string collection = "wyrelink-gui.log.wyrelink.invalid";
  Config good = NewConfig(collection);
  Config foreign = NewConfig("other.log.wyrelink.invalid");
  Config edited = NewConfig(collection);
  std::string editedBytes = edited.ToBytes();
  std::string pub = edited.PublicID.String();
  // 64 hex digits are swapped for 64 zeros, so the file still parses and only the match between
  // the private and the public ID is broken.
  editedBytes.replace(editedBytes.find(pub), 64, std::string(64, '0'));
  struct {
    const char* name;
    std::string file;
    bool kept;
    const char* reason;
  } cases[] = {
      {"good", good.ToBytes(), true, ""},
      {"foreign collection", foreign.ToBytes(), false,
       "config collection \"other.log.wyrelink.invalid\" does not match "
       "\"wyrelink-gui.log.wyrelink.invalid\""},
      {"edited public ID", editedBytes, false, "config PrivateID does not match PublicID"},
      {"damaged", "{\"Collection\": ", false, "wlogpolicy.ConfigFromFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::wy::testing::TempDir dir;
    EnvScope env({{"WY_LOGS_DIR", dir.path()}});
    const std::string path = JoinPath(dir.path(), "wyrelink-gui.log.conf");
    // The file must be in place before PolicyRun is constructed, because New reads the identity
    // during construction.
    ASSERT_FALSE(WriteFile(path, c.file, 0600));
    PolicyRun run(collection);
    // Reading right after construction is enough: New saves a replacement before it creates the
    // uploader.
    auto now = ConfigFromFile(path);
    ASSERT_TRUE(now.has_value());
    // A kept identity gives no reason to look for, so that case just waits for the LogID line.
    EXPECT_TRUE(run.service->WaitFor(c.kept ? "LogID: " : c.reason));
    run.Stop();
    EXPECT_FALSE(Validate(*now, collection));
    // A usable file is left byte for byte as it was. A replaced one differs because NewConfig
    // makes a new identity.
    EXPECT_EQ(now->ToBytes() == c.file, c.kept);
    EXPECT_THAT(run.service->Texts(), HasSubstr("LogID: " + now->PublicID.String()));
  }
}

TEST(PolicyTest, LogDirectoryAndOlderConfigurations) {
  ::wy::testing::TempDir dir;
  const std::string file = JoinPath(dir.path(), "not-a-dir");
  ASSERT_FALSE(WriteFile(file, "x", 0600));
  const std::string local = JoinPath(dir.path(), "local");
  // WY_LOGS_DIR naming a file is ignored: the per-user local data folder is used.
  {
    // Both variables name the same folder, so the expected path does not depend on which of them
    // the platform uses.
    EnvScope env({{"WY_LOGS_DIR", file}, {"LocalAppData", local}, {"XDG_STATE_HOME", local}});
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid");
    std::string used = JoinPath(local, "Wyrelink");
    EXPECT_TRUE(run.service->WaitFor("wlogpolicy: using LocalAppData dir " + used + "\n"));
    run.Stop();
    // The test creates neither this folder nor its parent; saving the new identity has to make
    // them.
    EXPECT_TRUE(ConfigFromFile(JoinPath(used, "wyrelink-gui.log.conf")).has_value());
  }
  // A configuration left by an older build under its name is taken over.
  {
    const std::string logs = JoinPath(dir.path(), "logs");
    ASSERT_FALSE(MkdirAll(logs, 0700));
    Config old = NewConfig("wyrelink-gui.log.wyrelink.invalid");
    // With no wg64.log.conf in the folder, the search for older names goes on to wg32.log.conf.
    ASSERT_FALSE(WriteFile(JoinPath(logs, "wg32.log.conf"), old.ToBytes(), 0600));
    EnvScope env({{"WY_LOGS_DIR", logs}});
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid");
    run.Stop();
    auto now = ConfigFromFile(JoinPath(logs, "wyrelink-gui.log.conf"));
    ASSERT_TRUE(now.has_value());
    // A new identity would have another public ID, so equal IDs show that the old file's identity
    // was carried over.
    EXPECT_EQ(now->PublicID.String(), old.PublicID.String());
  }
}

TEST(PolicyTest, ALogTargetReplacesTheServiceAndItsTransport) {
  ::wy::testing::TempDir dir;
  EnvScope env({{"WY_LOGS_DIR", dir.path()}});
  {
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid", "http://127.0.0.1:9/logs");
    EXPECT_TRUE(run.service->WaitFor("LogID: "));
    run.Stop();
    // The service's transport is made first and then replaced by the target's, so both hosts are
    // listed, the target's without its port.
    EXPECT_EQ(run.hosts, (std::vector<std::string>{"log.wyrelink.invalid", "127.0.0.1"}));
    // The target's own path is kept, and the collection part is added after "/logs".
    EXPECT_THAT(run.service->URL(),
                ::testing::StartsWith("http://127.0.0.1:9/logs/c/wyrelink-gui.log.wyrelink.invalid/"));
  }
  {
    // Without a host there is nothing to dial: the default stays.
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid", "not a url");
    EXPECT_TRUE(run.service->WaitFor("LogID: "));
    run.Stop();
    // The text has no "://", so no host is found in it and no second transport is requested.
    EXPECT_EQ(run.hosts.size(), 1u);
    EXPECT_THAT(run.service->URL(), ::testing::StartsWith("https://"));
  }
}

// A build that names no log service: no transport is made, the policy says
// so once, and the lines wait in the disk buffer for a run that has one. A
// log target still sends.
TEST(PolicyTest, WithoutAServiceTheLogStaysOnDiskUnlessATargetIsSet) {
  ::wy::testing::TempDir dir;
  EnvScope env({{"WY_LOGS_DIR", dir.path()}, {"WY_PLEASE_PANIC", std::nullopt}});
  {
    // The last argument is the empty service host and the one before it the empty target, which
    // leaves New without an upload address.
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid", "", "");
    stdlog::Printf("kept for later");
    run.Stop();
    EXPECT_TRUE(run.hosts.empty());
    EXPECT_TRUE(run.service->Records().empty());
    std::string disk;
    // The lines may be in either of the buffer's two files, and one that can't be read counts as
    // empty.
    for (const char* suffix : {".log1.txt", ".log2.txt"}) {
      disk += ReadFile(JoinPath(dir.path(), std::string("wyrelink-gui") + suffix)).value_or("");
    }
    EXPECT_THAT(disk, HasSubstr("kept for later"));
    // The folder's name as the buffer's JSON holds it (backslashes escaped).
    const std::string quoted = nlohmann::json(dir.path()).dump();
    const std::string said =
        "wlogpolicy: no log service is configured; the log is kept in " + quoted.substr(1, quoted.size() - 2);
    // Must hold before the next check, which searches again from one character past the first
    // match.
    ASSERT_THAT(disk, HasSubstr(said));
    EXPECT_EQ(disk.find(said, disk.find(said) + 1), std::string::npos) << "said once";
  }
  {
    // The same folder and command name as before, so this run opens the buffer files the first one
    // left.
    PolicyRun run("wyrelink-gui.log.wyrelink.invalid", "http://127.0.0.1:9/logs", "");
    EXPECT_TRUE(run.service->WaitFor("kept for later")) << "the next run sends what was kept";
    run.Stop();
    // With no service host the target's transport is the only one made, unlike the two in the test
    // above.
    EXPECT_EQ(run.hosts, std::vector<std::string>{"127.0.0.1"});
    // The first run's note arrives with its lines; this run has a service and says nothing.
    const std::string texts = run.service->Texts();
    const size_t note = texts.find("no log service");
    ASSERT_NE(note, std::string::npos);
    EXPECT_EQ(texts.find("no log service", note + 1), std::string::npos);
  }
}

// Calls the rule directly, since getLogTarget would keep its first answer. The counter shows that
// a set variable, even an empty one, keeps the registry from being read at all.
TEST(PolicyTest, TheEnvironmentDecidesTheTargetEvenWhenEmpty) {
  int registryReads = 0;
  auto registry = [&] {
    ++registryReads;
    return std::string("https://from.registry.invalid");
  };
  EXPECT_EQ(detail::logTargetFrom(std::string(""), registry), "");
  EXPECT_EQ(detail::logTargetFrom(std::string("http://127.0.0.1:1"), registry), "http://127.0.0.1:1");
  EXPECT_EQ(registryReads, 0);
  EXPECT_EQ(detail::logTargetFrom(std::nullopt, registry), "https://from.registry.invalid");
  EXPECT_EQ(registryReads, 1);
}

// Covers a port, a path, a user name, a query right after the port and a bracketed IPv6 address.
// Without a scheme, or with nothing after it, the result is empty.
TEST(PolicyTest, HostOfAnAddress) {
  struct {
    const char* url;
    const char* host;
  } cases[] = {{"https://log.example.invalid", "log.example.invalid"},
               {"http://127.0.0.1:8080/base", "127.0.0.1"},
               {"https://user@logs.test:443?x", "logs.test"},
               {"http://[::1]:9/", "::1"},
               {"log.example.invalid", ""},
               {"https://", ""}};
  for (const auto& c : cases) EXPECT_EQ(detail::hostOf(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace wy::logpolicy

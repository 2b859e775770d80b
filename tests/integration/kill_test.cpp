// Hard kills (SIGKILL, TerminateProcess) at moments nobody chose: the state
// store keeps either the old or the new complete file, and a tray killed
// while connected comes back with its preferences, its connection and the
// instance lock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "base/testing/temp_dir.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"
#include "tests/integration/tray_click.h"
#include "tests/integration/tray_fixture.h"

namespace wy::testing {
namespace {

using std::chrono::seconds;

constexpr std::string_view kKey = "_prefs";

// The value of write number i: its number, then filler up to one of a few
// sizes, so that consecutive writes differ in length and content.
std::string valueFor(int64_t i) {
  static constexpr size_t kSizes[] = {3, 700, 5000, 64 * 1024, 40};
  std::string v = Sprintf("%d:", i);
  const size_t size = kSizes[static_cast<size_t>(i) % std::size(kSizes)];
  v.resize(std::max(size, v.size()), static_cast<char>('a' + i % 26));
  return v;
}

// The store file holding write number i; -1 stands for the empty store.
std::string fileFor(int64_t i) {
  if (i < 0) return "{}";
  return ipn::store::encodeStateFile({{std::string(kKey), valueFor(i)}});
}

// The child: writes valueFor(first), valueFor(first + 1), ... through the
// store the tray uses and reports each finished write on a line of its own,
// until it is killed.
[[noreturn]] void storeWriter(const std::string& path, int64_t first) {
  auto store = ipn::store::New(types::logger::Logf(), path);
  if (!store) {
    std::printf("open: %s\n", store.error().Message().c_str());
    std::fflush(stdout);
    std::_Exit(3);
  }
  for (int64_t i = first;; i++) {
    if (Error err = (*store)->WriteState(std::string(kKey), valueFor(i))) {
      std::printf("write %lld: %s\n", static_cast<long long>(i), err.Message().c_str());
      std::fflush(stdout);
      std::_Exit(4);
    }
    std::printf("wrote %lld\n", static_cast<long long>(i));
    std::fflush(stdout);
  }
}

// The tests start this program again as the writer; the environment says so
// before any test runs.
const bool isChild = [] {
  const char* path = std::getenv("WY_STORE_WRITER_PATH");
  if (!path) return false;
  const char* first = std::getenv("WY_STORE_WRITER_FIRST");
  storeWriter(path, first ? std::atoll(first) : 0);
}();

uint64_t seedFromEnv() {
  if (const char* s = std::getenv("WY_KILL_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// 200 kills in two halves on files of their own, so that under Wine, where
// each start of the writer takes about 0.3 s, neither half comes near the
// per-test time limit.
class StoreKillTest : public ::testing::TestWithParam<int> {};

TEST_P(StoreKillTest, FileIsOldOrNewAfterEveryKill) {
  constexpr int kKills = 100;
  const uint64_t seed = seedFromEnv();
  SCOPED_TRACE(Sprintf("seed %d (rerun with WY_KILL_SEED=%d)", seed, seed));
  std::mt19937_64 rng(seed);
  TempDir dir;
  const std::string path = join(dir.path(), "config.db");
  ASSERT_TRUE(ipn::store::New(types::logger::Logf(), path));  // the file starts as {}

  int64_t held = -1;  // the write the file holds
  int64_t next = 0;
  int keptOld = 0, tookNew = 0, writes = 0;
  for (int kill = 0; kill < kKills; kill++) {
    SCOPED_TRACE(Sprintf("kill %d", kill));
    const int reports = static_cast<int>(rng() % 6);
    const auto delay = std::chrono::microseconds(rng() % 2000);
    ProcessOptions o;
    o.env = {"WY_STORE_WRITER_PATH=" + path, Sprintf("WY_STORE_WRITER_FIRST=%d", next)};
    auto child = ChildProcess::Start(ChildProcess::ExecutablePath(), o);
    ASSERT_TRUE(child) << child.error().Message();
    for (int r = 0; r < reports; r++) {
      auto line = (*child)->ReadLine(seconds(30));
      ASSERT_TRUE(line && line->starts_with("wrote ")) << (*child)->OutputText();
    }
    // Not a wait for anything: it moves the kill off the report boundary.
    std::this_thread::sleep_for(delay);
    (*child)->Kill();
    ASSERT_TRUE((*child)->Wait(seconds(30)));

    // Every write reported before the death; the one after it may or may not
    // have reached the file.
    int64_t last = -1;
    for (;;) {
      auto line = (*child)->ReadLine(seconds(30));
      if (!line) break;
      ASSERT_TRUE(line->starts_with("wrote ")) << (*child)->OutputText();
    }
    for (const auto& line : (*child)->Output()) last = std::atoll(line.c_str() + 6);
    const int64_t oldWrite = last >= 0 ? last : held;
    const int64_t newWrite = last >= 0 ? last + 1 : next;
    writes += last >= 0 ? static_cast<int>(last - next + 1) : 0;

    auto got = ReadFile(path);
    ASSERT_TRUE(got) << got.error().Message();
    if (*got == fileFor(oldWrite)) {
      keptOld++;
      held = oldWrite;
    } else if (*got == fileFor(newWrite)) {
      tookNew++;
      held = newWrite;
    } else {
      FAIL() << "the file is neither the old nor the new content: " << got->size() << " bytes, old "
             << fileFor(oldWrite).size() << ", new " << fileFor(newWrite).size() << "; it starts "
             << got->substr(0, 40);
    }

    // A fresh store opens what the kill left.
    auto fresh = ipn::store::New(types::logger::Logf(), path);
    ASSERT_TRUE(fresh) << fresh.error().Message();
    auto v = (*fresh)->ReadState(std::string(kKey));
    if (held < 0) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_TRUE(*v == valueFor(held)) << "read back " << v->size() << " bytes for write " << held;
    }
    next = newWrite + 1;
  }
  int leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.fs())) {
    leftovers += e.path().filename().string().starts_with("config.db.tmp");
  }
  std::cout << Sprintf(
      "%d kills (seed %d): %d writes finished, the file held the old content %d times and the new %d "
      "times; %d temporary files left behind\n",
      kKills, seed, writes, keptOld, tookNew, leftovers);
}

INSTANTIATE_TEST_SUITE_P(Halves, StoreKillTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return Sprintf("half%d", i.param); });

// ---- the tray ----

// Clicks a menu row until the tray reports the click: a click before the
// menu exists is refused and one while the menu is busy is dropped.
bool clickRow(ChildProcess& tray, const Home& h, uint32_t row, std::string_view clicked) {
  for (int i = 0; i < 30; i++) {
    const bool refused = static_cast<bool>(ClickTrayRow(tray.Pid(), row, h.env(0)));
    if (tray.WaitForLine(clicked, refused ? std::chrono::milliseconds(200) : seconds(5))) return true;
  }
  return false;
}

std::expected<ipn::Prefs, Error> storedPrefs(const Home& h) {
  auto s = ipn::store::New(types::logger::Logf(), join(h.configDir(), "config.db"));
  if (!s) return std::unexpected(s.error());
  auto b = (*s)->ReadState(std::string(kKey));
  if (!b) return std::unexpected(b.error());
  auto [p, err] = ipn::PrefsFromBytes(*b);
  if (err) return std::unexpected(err);
  return p;
}

constexpr uint32_t kShieldsUpRow = 23;

TEST(KillTest, TrayKilledWhileConnectedComesBackWithItsPreferences) {
  Daemon d;
  Home h;
  auto first = startTray(h, d.Port(), {"-startup"});
  ASSERT_TRUE(first);
  // Answered: the daemon holds the tray's preferences now, so an edit made
  // elsewhere is made to them.
  ASSERT_TRUE(d.WaitFor("start answered")) << first->OutputText();

  // Preferences change both ways the tray knows: the daemon reports an edit
  // made elsewhere, and the user clicks a menu row.
  d.SetHostname("killed-host");
  ASSERT_TRUE(first->WaitForLine("killed-host", seconds(30))) << first->OutputText();
  ASSERT_TRUE(clickRow(*first, h, kShieldsUpRow, "shieldsUpMenu clicked")) << first->OutputText();
  ASSERT_TRUE(d.WaitFor("ShieldsUp=true RunSSH=false AdvertiseRoutes=[] Hostname=\"killed-host\""))
      << first->OutputText();
  EXPECT_NE(d.Last("ShieldsUp=true").find("command: SetPrefs "), std::string::npos);

  first->Kill();
  ASSERT_TRUE(first->Wait(seconds(30)));
  auto stored = storedPrefs(h);
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_TRUE(stored->ShieldsUp);
  EXPECT_EQ(stored->Hostname, "killed-host");
  EXPECT_EQ(ReadFile(h.pidFile()).value_or("<none>"), std::to_string(first->Pid()));  // stale now

  // What a kill in the middle of a write leaves: the temporary file of the
  // store, here an old one and one as new as a write in flight.
  namespace fs = std::filesystem;
  const fs::path config = fs::path(h.configDir());
  std::ofstream(config / "config.db.tmp123") << "{";
  fs::last_write_time(config / "config.db.tmp123",
                      fs::file_time_type::clock::now() - std::chrono::minutes(10));
  std::ofstream(config / "config.db.tmp456") << "{";
#ifndef _WIN32
  // On Linux the control channel is a socket file, which the kill left.
  const fs::path run = fs::path(join(h.root, "run"));
  auto channel = [&](uint32_t pid) { return run / Sprintf("wyrelink-main-event-%d", pid); };
  EXPECT_TRUE(fs::exists(channel(first->Pid())));
#endif

  // The lock of the dead process is free: the next start is the tray, and
  // the start command of its connection carries the stored preferences.
  const int starts = d.Count("command: Start ");
  auto second = startTray(h, d.Port(), {"-startup"});
  ASSERT_TRUE(second);
  ASSERT_TRUE(d.WaitFor("command: Start ", starts + 1)) << second->OutputText();
  const std::string start = d.Last("command: Start ");
  EXPECT_NE(start.find("ShieldsUp=true"), std::string::npos) << start;
  EXPECT_NE(start.find("Hostname=\"killed-host\""), std::string::npos) << start;
  EXPECT_EQ(ReadFile(h.pidFile()).value_or("<none>"), std::to_string(second->Pid()));
  EXPECT_FALSE(TryLockFile(h.lockFile())) << "the restarted tray does not hold the instance lock";
  EXPECT_TRUE(second->WaitForLine("removed 1 temporary files left by an earlier run", seconds(30)))
      << second->OutputText();
  EXPECT_FALSE(fs::exists(config / "config.db.tmp123"));
  EXPECT_TRUE(fs::exists(config / "config.db.tmp456")) << "maybe another writer's";
#ifndef _WIN32
  EXPECT_TRUE(second->WaitForLine("removed 1 control channels of ended processes", seconds(30)))
      << second->OutputText();
  EXPECT_FALSE(fs::exists(channel(first->Pid())));
  for (int i = 0; i < 300 && !fs::exists(channel(second->Pid())); i++) {  // the listener comes up next
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fs::exists(channel(second->Pid())));
#endif
  EXPECT_FALSE(second->Exited()) << second->OutputText();
  stopTray(*second);
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(channel(second->Pid()))) << "an ordinary end removes the channel";
#endif
}

}  // namespace
}  // namespace wy::testing

#include "beeep/beeep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace wy::beeep::detail {
namespace {

struct FakePlatform : Platform {
  std::optional<uint32_t> version;
  std::expected<std::string, Error> apps = std::unexpected(Error::New("no powershell"));
  Error supportErr, toastErr, balloonErr, msgErr;
  int probes = 0, startAppsRuns = 0, toasts = 0, balloons = 0, msgs = 0;
  std::string lastAppID, lastIcon;

  std::optional<uint32_t> majorVersion() override {
    ++probes;
    return version;
  }
  Error toastSupport() override { return supportErr; }
  std::expected<std::string, Error> startApps() override {
    ++startAppsRuns;
    return apps;
  }
  Error toast(const std::string& appID, std::string_view, std::string_view,
              const std::string& icon) override {
    ++toasts;
    lastAppID = appID;
    lastIcon = icon;
    return toastErr;
  }
  Error balloon(std::string_view, std::string_view, std::string_view) override {
    ++balloons;
    return balloonErr;
  }
  Error msg(std::string_view, std::string_view) override {
    ++msgs;
    return msgErr;
  }
};

TEST(BeeepTest, ToastOnVersion10WithTheStartMenuIdentity) {
  FakePlatform p;
  Probe probe;
  p.version = 10;
  p.apps =
      "Name                               AppID\n----                               -----\n"
      "  Windows PowerShell    "
      "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe  \r\n";
  EXPECT_FALSE(notifyWith(p, probe, "t", "m", ""));
  EXPECT_FALSE(notifyWith(p, probe, "t", "m", "icon.ico"));
  EXPECT_EQ(p.probes, 1);
  EXPECT_EQ(p.toasts, 2);
  EXPECT_EQ(p.lastAppID, "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_TRUE(std::filesystem::path(p.lastIcon).is_absolute());

  p.toastErr = Error::New("toast failed");  // returned, nothing else tried
  EXPECT_EQ(notifyWith(p, probe, "t", "m", "").Message(), "toast failed");
  EXPECT_EQ(p.balloons + p.msgs, 0);
}

TEST(BeeepTest, BalloonThenMsgWithoutTheVersionValueOrTheToastService) {
  const Error noWinRT = Error::New("load C:\\windows\\system32\\combase.dll: not found");
  struct Case {
    std::optional<uint32_t> version;
    Error supportErr, balloonErr, msgErr;
    int msgs;
    std::string want;
  } cases[] = {
      {std::nullopt, {}, {}, {}, 0, ""},
      {6, {}, Error::New("no tray"), {}, 1, ""},
      {std::nullopt,
       {},
       Error::New("no tray"),
       Error::New("exec: \"msg\": not found"),
       1,
       "beeep: no tray; exec: \"msg\": not found"},
      // A version value of 10 on a system whose combase lacks the toast
      // functions: the balloon, as on any older system.
      {10, noWinRT, {}, {}, 0, ""},
      {10, noWinRT, Error::New("no tray"), {}, 1, ""},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    Probe probe;
    p.version = c.version;
    p.supportErr = c.supportErr;
    p.balloonErr = c.balloonErr;
    p.msgErr = c.msgErr;
    Error err = notifyWith(p, probe, "t", "m", "");
    EXPECT_EQ(err ? err.Message() : "", c.want);
    EXPECT_EQ(p.startAppsRuns, 0);
    EXPECT_EQ(p.toasts, 0);
    EXPECT_EQ(p.balloons, 1);
    EXPECT_EQ(p.msgs, c.msgs);
  }
}

TEST(BeeepTest, AppIDAndPathAbs) {
  EXPECT_EQ(appIDFromStartApps(""), kDefaultAppID);
  EXPECT_EQ(appIDFromStartApps("Notepad  notepad.exe\n"), kDefaultAppID);
  EXPECT_EQ(appIDFromStartApps("a powershell.exe\nb x\\powershell.exe\n"), "powershell.exe");
  EXPECT_EQ(appIDFromStartApps("powershell.exe"), "powershell.exe");
  EXPECT_EQ(pathAbs(""), "");
  EXPECT_EQ(std::filesystem::path(pathAbs("icon.ico")).filename(), "icon.ico");
  EXPECT_TRUE(std::filesystem::path(pathAbs("icon.ico")).is_absolute());
}

// The caller may hold the tray's lock: Post must return while the desktop
// still works on (or hangs in) an earlier notification.
TEST(NotifierTest, ShowsOnItsOwnWorkerInOrder) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> shown;
  std::vector<std::thread::id> threads;
  {
    Notifier n(
        [&](const Note& note) {
          gate.wait();
          std::lock_guard lock(mu);
          shown.push_back(note.title + "|" + note.message + "|" + note.icon);
          threads.push_back(std::this_thread::get_id());
          return Error{};
        },
        [](const std::string&) {});
    std::mutex trayLock;
    {
      std::lock_guard held(trayLock);
      EXPECT_FALSE(n.Post({"本机", "复制IP地址(100.64.0.1)到剪切板", ""}));
      EXPECT_FALSE(n.Post({"b", "m", "icon.ico"}));
    }
    release.set_value();
    n.Drain();
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"本机|复制IP地址(100.64.0.1)到剪切板|", "b|m|icon.ico"}));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
}

TEST(NotifierTest, DropsBeyondTheBoundAndLogsFailures) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::vector<std::string> logged, shown;  // logged from the worker and the poster, never at once here
  std::mutex mu;
  Notifier n(
      [&](const Note& note) {
        gate.wait();
        std::lock_guard lock(mu);
        shown.push_back(note.title);
        return note.title == "bad" ? Error::New("Show: HRESULT 0x80070490") : Error{};
      },
      [&](const std::string& line) {
        std::lock_guard lock(mu);
        logged.push_back(line);
      },
      3);
  struct Case {
    std::string title;
    bool taken;
  } cases[] = {{"bad", true}, {"2", true}, {"3", true}, {"4", false}, {"5", false}};
  for (const auto& c : cases) EXPECT_EQ(!n.Post({c.title, "m", ""}), c.taken) << c.title;
  release.set_value();
  n.Drain();
  EXPECT_FALSE(n.Post({"6", "m", ""})) << "room again once shown";
  n.Drain();
  EXPECT_EQ(shown, (std::vector<std::string>{"bad", "2", "3", "6"}));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        R"(beeep: 3 notifications waiting, dropped "4")",
                        R"(beeep: 3 notifications waiting, dropped "5")",
                        R"(beeep: notification "bad": Show: HRESULT 0x80070490)",
                    }));
}

}  // namespace
}  // namespace wy::beeep::detail

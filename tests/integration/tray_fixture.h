#pragma once

// What the tray's integration tests share: the daemon stand-in in this
// process with its log kept (and timed) for assertions, a private home for
// the program (configuration, runtime folder, session bus), and starting the
// real tray program in it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "ipn/masked_prefs.h"
#include "paths/paths.h"
#include "tools/wyrelink-standin/standin.h"

namespace wy::testing {

#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

inline std::string join(const std::string& a, const std::string& b) { return a + kSep + b; }

// The stand-in in this process, its log kept for assertions, each line with
// the time it was written.
class Daemon {
 public:
  struct Line {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };

  explicit Daemon(tools::standin::Options o = defaults())
      : standin_(portless(std::move(o)), [this](std::string_view l) { add(l); }) {
    EXPECT_FALSE(standin_.Start(Background()));
  }
  uint16_t Port() const { return standin_.Port(); }
  // Ends the daemon: the tray loses its connection.
  void Close() { standin_.Close(); }
  void SetDropAfter(int n) { standin_.SetDropAfter(n); }
  // A change of the daemon's Hostname made elsewhere, which the tray hears of.
  void SetHostname(const std::string& name) {
    ipn::MaskedPrefs edit;
    edit.Prefs.Hostname = name;
    edit.HostnameSet = true;
    standin_.EditPrefs(edit);
  }
  int Count(std::string_view needle) {
    std::lock_guard l(mu_);
    return countLocked(needle);
  }
  bool WaitFor(std::string_view needle, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return countLocked(needle) >= count; });
  }
  std::vector<Line> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  // The last line that contains needle, or "".
  std::string Last(std::string_view needle) {
    std::lock_guard l(mu_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->text.find(needle) != std::string::npos) return it->text;
    }
    return "";
  }

  static tools::standin::Options defaults() {
    tools::standin::Options o;
    o.peers = 5;
    return o;
  }

 private:
  static tools::standin::Options portless(tools::standin::Options o) {
    o.port = 0;
    return o;
  }
  int countLocked(std::string_view needle) const {
    int n = 0;
    for (const auto& line : lines_) n += line.text.find(needle) != std::string::npos;
    return n;
  }
  void add(std::string_view line) {
    {
      std::lock_guard l(mu_);
      lines_.push_back({std::chrono::steady_clock::now(), std::string(line)});
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  tools::standin::Standin standin_;
};

#ifndef _WIN32
// A private session bus for the notification area, whatever the desktop has.
struct SessionBus {
  SessionBus() {
    ProcessOptions o;
    o.args = {"--session", "--nofork", "--print-address"};
    auto p = ChildProcess::Start("/usr/bin/dbus-daemon", o);
    EXPECT_TRUE(p.has_value());
    if (!p) return;
    proc = std::move(*p);
    auto line = proc->ReadLine(std::chrono::seconds(10));
    EXPECT_TRUE(line.has_value());
    if (line) address = *line;
  }
  std::unique_ptr<ChildProcess> proc;
  std::string address;
};
#endif

// A private home for the program: configuration, runtime folder, daemon port.
struct Home {
  Home() {
    static int n = 0;
    root = join(paths::TempDir(),
                Sprintf("wy-tray-it-%d-%d-%d", Getpid(), static_cast<int>(std::time(nullptr)) % 100000, n++));
    EXPECT_FALSE(MkdirAll(join(root, "run"), 0700));
    EXPECT_FALSE(MkdirAll(join(root, "config"), 0700));
  }
  std::vector<std::string> env(uint16_t port, std::vector<std::string> more = {}) const {
#ifndef _WIN32
    static SessionBus bus;
    std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + bus.address;
#else
    std::string busEnv = "WY_NO_BUS=1";
#endif
    std::vector<std::string> e = {
        busEnv,
#ifndef _WIN32
        // No display: a window process the tray starts ends at once.
        "DISPLAY=",
        "WAYLAND_DISPLAY=",
#endif
        Sprintf("WY_DEBUG_DAEMON_PORT=%d", port),
        "XDG_CONFIG_HOME=" + join(root, "config"),
        "XDG_RUNTIME_DIR=" + join(root, "run"),
        "AppData=" + join(root, "config"),
    };
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  std::string configDir() const { return join(join(root, "config"), "WyrelinkGUI"); }
  std::string lockFile() const { return join(configDir(), "running.lock"); }
  std::string pidFile() const { return lockFile() + ".pid"; }
  std::string root;
};

inline std::unique_ptr<ChildProcess> startTray(const Home& h, uint16_t port, std::vector<std::string> args,
                                               std::vector<std::string> env = {}) {
  ProcessOptions o;
  o.args = std::move(args);
  o.env = h.env(port, std::move(env));
  o.mergeStderr = true;
  auto p = ChildProcess::Start(WY_GUI_PATH, o);
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  return p ? std::move(*p) : nullptr;
}

// The tray's public log ID, from its log configuration (written before the
// tray logs its "LogID:" line).
inline std::string logID(const Home& h) {
  auto text = ReadFile(join(h.configDir(), "wyrelink-gui.log.conf"));
  EXPECT_TRUE(text.has_value());
  if (!text) return "";
  return nlohmann::json::parse(*text).value("PublicID", "");
}

inline void stopTray(ChildProcess& p) {
  p.Terminate();
  auto c = p.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(c.has_value()) << p.OutputText();
}

}  // namespace wy::testing

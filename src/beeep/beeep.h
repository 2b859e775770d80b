#pragma once

// Desktop notifications: a title and a message shown the way the desktop
// supports. Windows: a toast from Windows 10 on, else a balloon tip on a
// temporary notification-area icon, else the "msg" command. Linux: the
// desktop's notification service (org.freedesktop.Notifications).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/executor.h"

namespace wy::beeep {

// Shows one notification; appIcon may be empty. Callers often hold the
// tray's lock, and the desktop's way can take long or hang (a first toast
// asks PowerShell for its identity), so Notify only hands the notification to
// a worker of its own and returns at once. The worker shows notifications one
// at a time and logs failures. The result says whether the notification was
// taken: beyond a few waiting ones, it is dropped (and logged). Callers may
// ignore the result.
Error Notify(std::string_view title, std::string_view message, std::string_view appIcon);

namespace detail {

struct Note {
  std::string title, message, icon;
};

// How many notifications may wait (the one being shown included).
inline constexpr size_t kMaxPending = 8;

// A queue of notifications in front of show, which runs on one long-lived
// worker; log receives the lines about dropped and failed notifications.
class Notifier {
 public:
  Notifier(std::function<Error(const Note&)> show, std::function<void(const std::string&)> log,
           size_t maxPending = kMaxPending);
  // Shows what is queued, then joins the worker.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Error Post(Note note);
  // Waits until everything posted so far has been shown.
  void Drain() const;

 private:
  const std::function<Error(const Note&)> show_;
  const std::function<void(const std::string&)> log_;
  const size_t maxPending_;
  std::mutex mu_;
  size_t pending_ = 0;
  Executor worker_{"beeep"};
};

// Shows one notification the platform's way and waits for it. Per platform.
Error show(const Note& note);

// Waits until what Notify took so far has been shown (tests).
void drain();

// The pieces of the Windows way, apart so that they can be tested without it.

// The toast identity used when "Get-StartApps" finds no PowerShell entry.
extern const std::string_view kDefaultAppID;

// The identity in the output of "powershell -NoProfile Get-StartApps": the last
// space-separated field of the first line that contains "powershell.exe".
std::string appIDFromStartApps(std::string_view output);

// The absolute form of path; empty stays empty, a path that cannot be made
// absolute stays as it is.
std::string pathAbs(std::string_view path);

class Platform {
 public:
  virtual ~Platform() = default;
  // The registry's CurrentMajorVersionNumber, or nullopt when it cannot be read.
  virtual std::optional<uint32_t> majorVersion() = 0;
  // Whether the toast service can be reached at all: its functions are
  // bound at run time, and a system without them (Windows 7) gets balloons.
  virtual Error toastSupport() = 0;
  // The output of "powershell -NoProfile Get-StartApps", or an error.
  virtual std::expected<std::string, Error> startApps() = 0;
  virtual Error toast(const std::string& appID, std::string_view title, std::string_view message,
                      const std::string& icon) = 0;
  virtual Error balloon(std::string_view title, std::string_view message, std::string_view icon) = 0;
  virtual Error msg(std::string_view title, std::string_view message) = 0;
};

// Notify's steps over platform: the one-time probe (kept in probe), then the
// toast, or the balloon and then "msg". Toast mode needs both the version
// value 10 and the toast service's functions.
struct Probe {
  std::once_flag once;  // concurrent first calls wait for the one probe
  bool toast = false;
  std::string appID;
};
Error notifyWith(Platform& platform, Probe& probe, std::string_view title, std::string_view message,
                 std::string_view appIcon);

// Windows: binds the toast service's functions (once); an error says why
// there are none on this system.
Error toastFunctions();

// Windows: runs the program at path (a full path) with args and its window
// hidden, and waits for it, at most limit: then it is stopped, with whatever
// it started, and the result is an error. Its standard output goes to out
// when given. Exit statuses other than 0 are errors.
Error runProgram(const std::string& path, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit, std::string* out);

}  // namespace detail

}  // namespace wy::beeep

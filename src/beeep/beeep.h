#pragma once

// Desktop notifications: a title and a message shown the way the desktop
// supports. Windows: a toast from Windows 10 on, else a balloon tip on a
// temporary notification-area icon, else the "msg" command. Linux: the
// desktop's notification service (org.freedesktop.Notifications).

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::beeep {

// Shows one notification; appIcon may be empty. Callers may ignore the result.
Error Notify(std::string_view title, std::string_view message, std::string_view appIcon);

// The pieces of the Windows way, apart so that they can be tested without it.
namespace detail {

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
  // The output of "powershell -NoProfile Get-StartApps", or an error.
  virtual std::expected<std::string, Error> startApps() = 0;
  virtual Error toast(const std::string& appID, std::string_view title, std::string_view message,
                      const std::string& icon) = 0;
  virtual Error balloon(std::string_view title, std::string_view message, std::string_view icon) = 0;
  virtual Error msg(std::string_view title, std::string_view message) = 0;
};

// Notify's steps over platform: the one-time probe (kept in probe), then the
// toast, or the balloon and then "msg".
struct Probe {
  std::once_flag once;  // concurrent first calls wait for the one probe
  bool toast = false;
  std::string appID;
};
Error notifyWith(Platform& platform, Probe& probe, std::string_view title, std::string_view message,
                 std::string_view appIcon);

}  // namespace detail

}  // namespace wy::beeep

#pragma once

// The installer commands "/install" and "/uninstall": the daemon as a
// Windows service, the GUI started for the desktop user, and the end of every
// process of the product. The steps that decide something (service
// parameters, recovery actions, which processes to end, the wait for the
// deleted service) are plain functions here, tested on every platform; the
// service manager and process calls are in install_windows.cpp.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "types/logger/logger.h"

namespace wy::gui::install {

inline constexpr std::string_view kServiceName = "Wyrelink";
inline constexpr std::string_view kDaemonExe = "wyrelink.exe";

// The arguments after the command's name; both commands ignore them.
using CommandFn = Error (*)(const std::vector<std::string>& args);

// The commands where the platform has them; null elsewhere.
CommandFn InstallCommand();
CommandFn UninstallCommand();

// What the service is registered with (numbers as the service manager takes them).
struct ServiceParams {
  std::string name;
  std::string displayName;
  std::string description;
  uint32_t serviceType = 0;   // own process
  uint32_t startType = 0;     // automatic
  uint32_t errorControl = 0;  // normal
  std::string commandLine;    // the daemon's path, quoted when it holds blanks
};

// The daemon's full path: wyrelink.exe in the directory of exePath.
std::string daemonPath(std::string_view exePath);
ServiceParams serviceParams(std::string_view exePath);

// One recovery action of the service manager.
struct RecoveryAction {
  enum Kind : uint32_t { kNone = 0, kRestart = 1 } kind = kNone;
  uint32_t delayMs = 0;
};
struct Recovery {
  std::vector<RecoveryAction> actions;
  uint32_t resetPeriodSec = 0;  // failure count back to 0 after this long without a failure
};
Recovery recoveryActions();

// The service manager's steps of an install, once no service of the name
// exists; the real manager in install_windows.cpp, fakes in the tests.
struct ServiceOps {
  std::function<Error(const ServiceParams&)> create;
  std::function<Error(std::string_view description)> describe;
  std::function<Error(const Recovery&)> setRecovery;
  std::function<void()> start;    // whether it starts is the service's business
  std::function<Error()> remove;  // deletes the service that create made
};

// Registers, describes, configures and starts the service. Only what the
// service needs to run is essential: a description that cannot be set is
// logged as a warning and the install goes on. When an essential step fails
// after the service was created, the service is removed again before the
// failure is returned, so that the command's failure means no service and a
// second "/install" can succeed.
Error installService(const ServiceOps& ops, const ServiceParams& p, const Recovery& r,
                     const types::logger::Logf& logf);

// Whether a process with this executable file name is one of the product's.
bool isProductProcess(std::string_view exeName);

// One running process as the system lists it.
struct ProcessEntry {
  uint32_t pid = 0;
  std::string exeName;  // file name, no directory
};

// The system calls one kill pass needs.
struct KillOps {
  // The running processes; an error when the listing failed.
  std::function<std::expected<std::vector<ProcessEntry>, Error>()> list;
  // Opens pid; the result terminates it with exit code 1.
  std::function<std::expected<std::function<Error()>, Error>(uint32_t pid)> open;
};

// One pass: ends every product process. Returns the number of listed
// processes (all of them; 0 when the listing failed) and the listing's error.
struct KillPassResult {
  int count = 0;
  Error err;
};
KillPassResult killOldversionProcess(const KillOps& ops, const types::logger::Logf& logf);

// The passes of "/uninstall": one, then up to four more while the listing
// still gives processes, with pause() between them.
void killPasses(const KillOps& ops, const types::logger::Logf& logf, const std::function<void()>& pause);

// Waits until serviceExists() turns false or limit has passed on clock,
// pausing by a growing, randomised step after each "still there".
void waitServiceGone(const std::function<bool()>& serviceExists, Duration limit, Clock& clock);

}  // namespace wy::gui::install

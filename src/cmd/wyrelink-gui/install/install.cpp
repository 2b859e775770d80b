#include "cmd/wyrelink-gui/install/install.h"

#include "cmd/wyrelink-gui/install/start_as_user.h"

#include <array>

#include "base/context.h"
#include "base/os.h"
#include "base/strings.h"
#include "logtail/backoff/backoff.h"

namespace wy::gui::install {

namespace {

constexpr std::string_view kDescription = "Connects this computer to others on the Wyrelink network.";
constexpr uint32_t kOwnProcess = 0x10;
constexpr uint32_t kAutoStart = 2;
constexpr uint32_t kErrorNormal = 1;

// Restart delays in seconds: 1, 2, 4, then the squares up to 64.
constexpr std::array<uint32_t, 9> kRestartDelaysSec = {1, 2, 4, 9, 16, 25, 36, 49, 64};
constexpr uint32_t kResetPeriodSec = 60;

constexpr std::array<std::string_view, 3> kProductExes = {"wyrelink-gui.exe", "wyrelink.exe",
                                                          "wyrelink-cli.exe"};
constexpr int kMoreKillPasses = 4;

}  // namespace

std::string makeCmdLine(const std::vector<std::string>& args) { return CommandLine(args); }

std::string daemonPath(std::string_view exePath) {
  size_t i = exePath.find_last_of("/\\");
  std::string_view dir = i == std::string_view::npos ? std::string_view{} : exePath.substr(0, i);
  if (dir.empty()) return std::string(kDaemonExe);
  return std::string(dir) + std::string(1, exePath[i]) + std::string(kDaemonExe);
}

ServiceParams serviceParams(std::string_view exePath) {
  ServiceParams p;
  p.name = kServiceName;
  p.displayName = kServiceName;
  p.description = kDescription;
  p.serviceType = kOwnProcess;
  p.startType = kAutoStart;
  p.errorControl = kErrorNormal;
  // Unquoted, "C:\Program Files\x\wyrelink.exe" would let the manager try
  // "C:\Program.exe" first: quoted, the path is one program.
  p.commandLine = EscapeArg(daemonPath(exePath));
  return p;
}

Recovery recoveryActions() {
  Recovery r;
  for (uint32_t s : kRestartDelaysSec) r.actions.push_back({RecoveryAction::kRestart, s * 1000});
  r.resetPeriodSec = kResetPeriodSec;
  return r;
}

Error installService(const ServiceOps& ops, const ServiceParams& p, const Recovery& r,
                     const types::logger::Logf& logf) {
  if (Error err = ops.create(p)) return Errorf("failed to create %q service: %v", p.name, err);
  // Only the services list shows the description: the service runs without it.
  if (Error err = ops.describe(p.description)) {
    logf("warning: the %q service has no description: %v", p.name, err);
  }
  if (Error err = ops.setRecovery(r)) {
    Error failed = Errorf("failed to set service recovery actions: %v", err);
    if (Error rmErr = ops.remove()) {
      return Errorf("%v; the %q service stays registered, not started: %v", failed, p.name, rmErr);
    }
    return failed;
  }
  ops.start();
  return {};
}

bool isProductProcess(std::string_view exeName) {
  for (auto suffix : kProductExes) {
    if (exeName.ends_with(suffix)) return true;
  }
  return false;
}

KillPassResult killOldversionProcess(const KillOps& ops, const types::logger::Logf& logf) {
  auto procs = ops.list();
  if (!procs) {
    logf("Finding and listing processes error: %v", procs.error());
    return {0, procs.error()};
  }
  for (const auto& p : *procs) {
    if (!isProductProcess(p.exeName)) continue;
    auto terminate = ops.open(p.pid);
    if (!terminate) {
      logf("Finding process by pid %d error: %v", p.pid, terminate.error());
      continue;
    }
    if (Error err = (*terminate)()) {
      logf("Kill pid %d (\"%s\"): %s\n", p.pid, p.exeName, err);
    } else {
      logf("Killed pid %d (\"%s\").\n", p.pid, p.exeName);
    }
  }
  return {static_cast<int>(procs->size()), {}};
}

void killPasses(const KillOps& ops, const types::logger::Logf& logf, const std::function<void()>& pause) {
  (void)killOldversionProcess(ops, logf);
  for (int i = 0; i < kMoreKillPasses; ++i) {
    auto r = killOldversionProcess(ops, logf);
    if (r.count == 0) break;
    if (r.err) logf("killOldversionProcess error: %v", r.err);
    pause();
  }
}

void waitServiceGone(const std::function<bool()>& serviceExists, Duration limit, Clock& clock) {
  logtail::backoff::Backoff b("uninstall", types::logger::Discard(), std::chrono::seconds(30), clock);
  const Error notDeleted = Error::New("service not deleted");
  const Context ctx = Background();
  const TimePoint end = clock.Now() + limit;
  while (clock.Now() < end) {
    if (!serviceExists()) return;
    b.BackOff(ctx, notDeleted);
  }
}

}  // namespace wy::gui::install

#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/current/current.h"
#include "cmd/wyrelink-gui/install/install.h"
#include "cmd/wyrelink-gui/install/service_windows.h"
#include "cmd/wyrelink-gui/install/start_as_user.h"
#include "paths/paths.h"
#include "util/osshare/osshare.h"

namespace wy::gui::install {

namespace {

constexpr auto kUninstallWait = std::chrono::seconds(15);
constexpr auto kKillPassPause = std::chrono::milliseconds(500);

struct ServiceHandle {
  SC_HANDLE h = nullptr;
  ~ServiceHandle() {
    if (h) CloseServiceHandle(h);
  }
};

const std::wstring& serviceName() {
  static const std::wstring name = Utf8ToWide(kServiceName);
  return name;
}

std::string dirOf(const std::string& path) {
  size_t i = path.find_last_of("\\/");
  return i == std::string::npos ? std::string() : path.substr(0, i);
}

// The system's process listing and forced ends.
KillOps systemKillOps() {
  KillOps ops;
  ops.list = []() -> std::expected<std::vector<ProcessEntry>, Error> {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::unexpected(LastSysError());
    std::vector<ProcessEntry> procs;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      procs.push_back({e.th32ProcessID, WideToUtf8(e.szExeFile)});
    }
    DWORD last = GetLastError();
    CloseHandle(snap);
    if (last != ERROR_NO_MORE_FILES) return std::unexpected(SysError(static_cast<long>(last)));
    return procs;
  };
  ops.open = [](uint32_t pid) -> std::expected<std::function<Error()>, Error> {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!h) return std::unexpected(LastSysError());
    std::shared_ptr<void> proc(h, &CloseHandle);
    return [proc]() -> Error { return TerminateProcess(proc.get(), 1) ? Error{} : LastSysError(); };
  };
  return ops;
}

}  // namespace

FailureActionsArg::FailureActionsArg(const Recovery& r) {
  for (const auto& a : r.actions) {
    actions.push_back({static_cast<SC_ACTION_TYPE>(a.kind), a.delayMs});
  }
  info.dwResetPeriod = r.resetPeriodSec;
  info.lpRebootMsg = nullptr;
  info.lpCommand = nullptr;
  info.cActions = static_cast<DWORD>(actions.size());
  info.lpsaActions = actions.data();
}

Error installSystemDaemonWindows(const std::vector<std::string>&) {
  // Ends with the process.
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!m) return Errorf("failed to connect to Windows service manager: %v", LastSysError());

  if (SC_HANDLE existing = OpenServiceW(m, serviceName().c_str(), SERVICE_ALL_ACCESS)) {
    CloseServiceHandle(existing);
    return Errorf("service %q is already installed", kServiceName);
  }
  auto exe = paths::Executable();
  if (!exe) return exe.error();
  ServiceParams p = serviceParams(*exe);

  // The service's handle, from its creation to the end of the command.
  auto s = std::make_shared<ServiceHandle>();
  ServiceOps ops;
  ops.create = [m, s](const ServiceParams& p) -> Error {
    s->h = CreateServiceW(m, Utf8ToWide(p.name).c_str(), Utf8ToWide(p.displayName).c_str(),
                          SERVICE_ALL_ACCESS, p.serviceType, p.startType, p.errorControl,
                          Utf8ToWide(p.commandLine).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    return s->h ? Error() : LastSysError();
  };
  ops.describe = [s](std::string_view text) -> Error {
    std::wstring description = Utf8ToWide(text);
    SERVICE_DESCRIPTIONW d{description.data()};
    return ChangeServiceConfig2W(s->h, SERVICE_CONFIG_DESCRIPTION, &d) ? Error() : LastSysError();
  };
  ops.setRecovery = [s](const Recovery& r) -> Error {
    FailureActionsArg recovery(r);
    return ChangeServiceConfig2W(s->h, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery.info) ? Error()
                                                                                       : LastSysError();
  };
  ops.start = [s] { (void)StartServiceW(s->h, 0, nullptr); };
  ops.remove = [s]() -> Error { return DeleteService(s->h) ? Error() : LastSysError(); };
  return installService(ops, p, recoveryActions(), types::logger::StdLogf());
}

Error uninstallSystemDaemonWindows(const std::vector<std::string>&) {
  util::osshare::SetFileSharingEnabled(false, types::logger::Discard());

  ServiceHandle m;
  m.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!m.h) return Errorf("failed to connect to Windows service manager: %v", LastSysError());
  {
    ServiceHandle s;
    s.h = OpenServiceW(m.h, serviceName().c_str(), SERVICE_ALL_ACCESS);
    if (!s.h) return Errorf("failed to open %q service: %v", kServiceName, LastSysError());
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(s.h, &st)) return Errorf("failed to query service state: %v", LastSysError());
    if (st.dwCurrentState != SERVICE_STOPPED) (void)ControlService(s.h, SERVICE_CONTROL_STOP, &st);
    if (!DeleteService(s.h)) return Errorf("failed to delete service: %v", LastSysError());
  }
  waitServiceGone(
      [&] {
        SC_HANDLE h = OpenServiceW(m.h, serviceName().c_str(), SERVICE_ALL_ACCESS);
        if (!h) return false;
        CloseServiceHandle(h);
        return true;
      },
      kUninstallWait, SystemClock());
  return {};
}

Error setupInstallWindows(const std::vector<std::string>& args) {
  if (Error err = installSystemDaemonWindows(args)) return err;
  auto exe = paths::Executable();
  if (!exe) return {};  // the service runs; the GUI starts at the next logon
  stdlog::Printf("Running GUI as logged in user...");
  Error err = startProcessAsCurrentUser(*exe, dirOf(*exe), {""});
  // Works only under the local system account; elsewhere it fails quietly.
  (void)current::StartProcessAsCurrentUser(*exe, "", "");
  return err;
}

Error setupUninstallWindows(const std::vector<std::string>& args) {
  if (Error err = uninstallSystemDaemonWindows(args)) stdlog::Printf("uninstallService: %v", err);
  stdlog::Printf("Closing Wyrelink GUI process(es).");
  killPasses(systemKillOps(), types::logger::StdLogf(), [] { std::this_thread::sleep_for(kKillPassPause); });
  return {};
}

CommandFn InstallCommand() { return setupInstallWindows; }
CommandFn UninstallCommand() { return setupUninstallWindows; }

}  // namespace wy::gui::install

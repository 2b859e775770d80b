#include <windows.h>

#include <tlhelp32.h>

#include <cwctype>
#include <string>

#include "tools/wyrelink-standin/service.h"

namespace wy::tools::standin {

namespace {

// The service main has no user argument: the one service of this process
// keeps its state here.
struct ServiceState {
  const std::function<int(const Context&)>* body = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  CancelFunc cancel;
  SERVICE_STATUS status{};
};
ServiceState g;

void report(DWORD state, DWORD exitCode = NO_ERROR) {
  g.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g.status.dwCurrentState = state;
  g.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g.status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  g.status.dwServiceSpecificExitCode = exitCode;
  g.status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
  SetServiceStatus(g.handle, &g.status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING);
      g.cancel();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  g.handle = RegisterServiceCtrlHandlerExW(L"", handler, nullptr);
  if (!g.handle) return;
  auto [ctx, cancel] = WithCancel(Background());
  g.cancel = cancel;
  report(SERVICE_START_PENDING);
  report(SERVICE_RUNNING);
  int code = (*g.body)(ctx);
  report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

// Whether the service manager (services.exe) started this process. Asking
// the dispatcher instead costs a ten-second timeout under Wine when the
// answer is no.
bool startedByServiceManager() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  DWORD self = GetCurrentProcessId(), parent = 0;
  std::wstring parentName;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok && parent != 0; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == parent) parentName = e.szExeFile;
  }
  CloseHandle(snap);
  for (auto& c : parentName) c = static_cast<wchar_t>(std::towlower(c));
  return parentName == L"services.exe";
}

}  // namespace

bool RunAsService(const std::function<int(const Context&)>& body) {
  if (!startedByServiceManager()) return false;
  g.body = &body;
  wchar_t name[] = L"";  // an own-process service may leave its name empty
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return true;
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: not started by the manager.
  return false;
}

}  // namespace wy::tools::standin

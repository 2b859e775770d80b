#include <windows.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/install/start_as_user.h"
#include "cmd/wyrelink-gui/install/token_windows.h"
#include "util/winutil/system_dll.h"

namespace wy::gui::install {

namespace {

using util::winutil::SystemProc;

constexpr DWORD kQueryInformation = PROCESS_QUERY_INFORMATION;  // 0x400
constexpr DWORD kPrimaryTokenAccess = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY |
                                      TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;  // 0x18B

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h) CloseHandle(h);
  }
};

std::expected<std::wstring, Error> wide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::unexpected(Error::New("invalid argument"));
  return Utf8ToWide(s);
}

}  // namespace

std::expected<std::wstring, Error> environmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& kv : env) {
    if (kv.find('\0') != std::string::npos || kv.find('=', 1) == std::string::npos) {
      return std::unexpected(Errorf("invalid environment entry %q", kv));
    }
    block += Utf8ToWide(kv);
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Error DuplicateTokenEx(HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attrs,
                       SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* out) {
  static const auto duplicate =
      SystemProc<decltype(&::DuplicateTokenEx)>(L"advapi32.dll", "DuplicateTokenEx");
  if (duplicate(token, access, attrs, level, type, out)) return {};
  DWORD code = GetLastError();
  return code != 0 ? SysError(static_cast<long>(code)) : Error::New("invalid argument");
}

std::expected<StartedProcess, Error> CreateProcessWithTokenW(HANDLE token,
                                                             const std::vector<std::string>& argv,
                                                             const ProcAttr& attr) {
  static const auto create =
      SystemProc<decltype(&::CreateProcessWithTokenW)>(L"advapi32.dll", "CreateProcessWithTokenW");
  auto cmd = wide(attr.sys.cmdLine.empty() ? makeCmdLine(argv) : attr.sys.cmdLine);
  if (!cmd) return std::unexpected(cmd.error());
  std::wstring dir;
  if (!attr.dir.empty()) {
    auto d = wide(attr.dir);
    if (!d) return std::unexpected(d.error());
    dir = *d;
  }
  std::wstring env;
  if (!attr.env.empty()) {
    auto e = environmentBlock(attr.env);
    if (!e) return std::unexpected(e.error());
    env = *e;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;  // 68 bytes in the 32-bit program
  if (attr.sys.hideWindow) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!create(token, 0, nullptr, cmd->data(), attr.sys.creationFlags | CREATE_UNICODE_ENVIRONMENT,
              env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return std::unexpected(LastSysError());
  }
  CloseHandle(pi.hThread);
  return StartedProcess{pi.dwProcessId, pi.hProcess};
}

std::expected<HANDLE, Error> getUserToken() {
  static const auto shellWindow = SystemProc<decltype(&::GetShellWindow)>(L"user32.dll", "GetShellWindow");
  static const auto windowPid =
      SystemProc<decltype(&::GetWindowThreadProcessId)>(L"user32.dll", "GetWindowThreadProcessId");
  HWND w = shellWindow();
  if (!w) return std::unexpected(Errorf("call native GetShellWindow: %s", LastSysError()));
  DWORD pid = 0;
  windowPid(w, &pid);
  if (pid == 0) return std::unexpected(Error::New("can't get desktop window proc ID"));
  stdlog::Printf("Found desktop process with pid of %d", pid);
  HANDLE proc = OpenProcess(kQueryInformation, FALSE, pid);
  if (!proc) return std::unexpected(Errorf("OpenProcess error: %s", LastSysError()));
  HandleCloser closeProc{proc};
  HANDLE shellToken = nullptr;
  if (!OpenProcessToken(proc, TOKEN_DUPLICATE, &shellToken)) return std::unexpected(LastSysError());
  HandleCloser closeShellToken{shellToken};
  HANDLE token = nullptr;
  if (Error err = install::DuplicateTokenEx(shellToken, kPrimaryTokenAccess, nullptr, SecurityImpersonation,
                                            TokenPrimary, &token)) {
    return std::unexpected(Errorf("DuplicateTokenEx error: %s", err));
  }
  return token;
}

Error startProcessAsCurrentUser(const std::string& path, const std::string& dir,
                                const std::vector<std::string>& args) {
  auto token = getUserToken();
  if (!token) {
    stdlog::Printf("getUserToken: %v", token.error());
    return startProcessFromExplorer(path, dir, args);
  }
  HandleCloser closeToken{*token};
  // The user's own environment comes from the token's profile, not from the
  // elevated caller; its own handles stay with it.
  ProcAttr attr;
  attr.dir = dir;
  attr.sys.creationFlags = CREATE_NEW_CONSOLE;
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = install::CreateProcessWithTokenW(*token, argv, attr);
  if (!started) {
    stdlog::Printf("CreateProcessWithTokenW error: %s\n", started.error());
    return startProcessFromExplorer(path, dir, args);
  }
  CloseHandle(started->process);
  stdlog::Printf("StartProcess pid:  %d", started->pid);
  return {};
}

Error startProcessFromExplorer(const std::string& path, const std::string& dir,
                               const std::vector<std::string>& args) {
  // The shell program from the Windows directory: an elevated installer must
  // not run an explorer.exe found in its current directory.
  wchar_t windir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LastSysError();
  std::string explorer = WideToUtf8(std::wstring_view(windir, n)) + "\\explorer.exe";
  std::vector<std::string> argv = {explorer, path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cmd = wide(makeCmdLine(argv));
  if (!cmd) return cmd.error();
  auto app = wide(explorer);
  auto wdir = wide(dir);
  if (!app || !wdir) return Error::New("invalid argument");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      dir.empty() ? nullptr : wdir->c_str(), &si, &pi)) {
    return Errorf("exec: %q: %v", explorer, LastSysError());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace wy::gui::install

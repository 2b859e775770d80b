#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <mutex>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "base/win_strings.h"

namespace wy::testing::detail {
namespace {

// One argument as the C runtime's command-line parser reads it back.
void appendArg(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    cmd.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

// A Wine process sees the host's files on drive Z:.
std::string windowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string p = "Z:" + path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::wstring envName(std::wstring_view entry) {
  std::wstring n(entry.substr(0, entry.find(L'=', 1)));
  for (auto& c : n) c = static_cast<wchar_t>(::towupper(c));
  return n;
}

// The environment block for the child: ours with the overrides applied.
std::wstring environmentBlock(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> add;
  for (const auto& o : overrides) add.push_back(Utf8ToWide(o));
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    bool replaced = false;
    for (const auto& a : add) replaced = replaced || envName(a) == envName(e);
    if (!replaced) block.append(e).push_back(L'\0');
  }
  if (env) ::FreeEnvironmentStringsW(env);
  for (const auto& a : add) block.append(a).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Inheritable handles exist only while a child is being created, so two
// children started at once never inherit each other's pipes.
std::mutex& spawnMu() {
  static std::mutex mu;
  return mu;
}

HANDLE inheritable(HANDLE h) {
  HANDLE dup = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return dup;
}

class windowsProcess final : public osProcess {
 public:
  windowsProcess(HANDLE proc, DWORD pid, HANDLE out) : proc_(proc), pid_(pid), out_(out) {}
  ~windowsProcess() override {
    ::CloseHandle(out_);
    ::CloseHandle(proc_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    DWORD n = 0;
    if (!::ReadFile(out_, p.data(), static_cast<DWORD>(p.size()), &n, nullptr)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_BROKEN_PIPE) return std::unexpected(ErrEOF);
      return std::unexpected(SysError(static_cast<long>(e)));
    }
    if (n == 0) return std::unexpected(ErrEOF);
    return n;
  }

  int WaitExit() override {
    ::WaitForSingleObject(proc_, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(proc_, &code);
    return static_cast<int>(code);
  }

  void Signal(bool) override { ::TerminateProcess(proc_, 1); }

  int Pid() const override { return static_cast<int>(pid_); }

 private:
  HANDLE proc_;
  DWORD pid_;
  HANDLE out_;
};

}  // namespace

std::expected<std::unique_ptr<osProcess>, Error> spawn(const std::string& path, const ProcessOptions& opts) {
  const std::wstring exe = Utf8ToWide(windowsPath(path));
  std::wstring cmd;
  appendArg(cmd, exe);
  for (const auto& a : opts.args) appendArg(cmd, Utf8ToWide(a));
  std::wstring env = environmentBlock(opts.env);

  HANDLE rd = nullptr, wr = nullptr;
  if (!::CreatePipe(&rd, &wr, nullptr, 0)) return std::unexpected(Errorf("pipe: %v", LastSysError()));

  std::lock_guard lock(spawnMu());
  HANDLE childOut = inheritable(wr);
  HANDLE childErr = opts.mergeStderr ? inheritable(wr) : inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE childIn =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = childErr;
  PROCESS_INFORMATION pi{};
  const BOOL ok =
      ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr, &si, &pi);
  const Error err = ok ? Error() : LastSysError();
  for (HANDLE h : {childOut, childErr, childIn, wr}) {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!ok) {
    ::CloseHandle(rd);
    return std::unexpected(Errorf("start %s: %v", path, err));
  }
  ::CloseHandle(pi.hThread);
  return std::make_unique<windowsProcess>(pi.hProcess, pi.dwProcessId, rd);
}

std::string executablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return WideToUtf8(buf);
}

bool terminateIsGraceful() { return false; }

}  // namespace wy::testing::detail

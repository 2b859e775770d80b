#include <windows.h>

#include <io.h>

#include <cstdio>
#include <mutex>

#include "base/fmt.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/win_strings.h"
#include "pie/pie_internal.h"

namespace wy::pie {

OSFile StderrFile() { return {reinterpret_cast<intptr_t>(::GetStdHandle(STD_ERROR_HANDLE))}; }

namespace detail {

namespace {

HANDLE handle(osHandle h) { return reinterpret_cast<HANDLE>(h); }

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HANDLE openNull(bool inheritable) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The job of this process's children: its handle closes when this process
// ends, however it ends, and the job's children end with it (a window process
// waiting in a message box would otherwise outlive its tray). What a child
// starts stays in the job too (the web engine's own processes end with the
// window), except what it starts with CREATE_BREAKAWAY_FROM_JOB: the link
// opener, whose browser belongs to the user, not to the tray.
osHandle childJob() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    if (!j) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return reinterpret_cast<osHandle>(job);
}

std::expected<size_t, Error> readHandle(osHandle h, std::span<char> p) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size(), 1 << 30));
  if (!::ReadFile(handle(h), p.data(), want, &n, nullptr)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::unexpected(ErrEOF);
    return std::unexpected(SysError(static_cast<long>(e)));
  }
  if (n == 0 && want > 0) return std::unexpected(ErrEOF);
  return n;
}

Error writeHandle(osHandle h, std::string_view p) {
  while (!p.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size(), 1 << 30));
    if (!::WriteFile(handle(h), p.data(), want, &n, nullptr)) return LastSysError();
    p.remove_prefix(n);
  }
  return {};
}

Error closeHandle(osHandle h) { return ::CloseHandle(handle(h)) ? Error() : LastSysError(); }

void cancelHandle(osHandle h) { ::CancelIoEx(handle(h), nullptr); }

osHandle stdinHandle() { return reinterpret_cast<osHandle>(::GetStdHandle(STD_INPUT_HANDLE)); }
osHandle stdoutHandle() { return reinterpret_cast<osHandle>(::GetStdHandle(STD_OUTPUT_HANDLE)); }

void nullStdHandle(osHandle h) {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (::GetStdHandle(which) == handle(h)) ::SetStdHandle(which, openNull(false));
  }
  ::CloseHandle(handle(h));
}

std::expected<std::pair<osHandle, osHandle>, Error> takeStdLink() {
  const HANDLE self = ::GetCurrentProcess();
  const HANDLE origIn = ::GetStdHandle(STD_INPUT_HANDLE), origOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE in = nullptr, out = nullptr;
  // Private copies that no CreateProcess can hand on.
  if (!::DuplicateHandle(self, origIn, self, &in, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return std::unexpected(Errorf("take link: %v", LastSysError()));
  if (!::DuplicateHandle(self, origOut, self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    Error err = Errorf("take link: %v", LastSysError());
    ::CloseHandle(in);
    return std::unexpected(err);
  }
  // The originals go. Where the C runtime holds them as its descriptors 0
  // and 1, reopening those on NUL closes them (and a library's printf then
  // goes nowhere); otherwise they are closed here.
  // (freopen closes the old descriptor even when the new open fails.)
  auto heldByCrt = [](FILE* f, HANDLE h) {
    return _fileno(f) >= 0 && _get_osfhandle(_fileno(f)) == reinterpret_cast<intptr_t>(h);
  };
  if (heldByCrt(stdin, origIn)) {
    (void)std::freopen("NUL", "r", stdin);
  } else {
    ::CloseHandle(origIn);
  }
  if (heldByCrt(stdout, origOut)) {
    (void)std::freopen("NUL", "w", stdout);
  } else {
    ::CloseHandle(origOut);
  }
  ::SetStdHandle(STD_INPUT_HANDLE, openNull(false));
  ::SetStdHandle(STD_OUTPUT_HANDLE, openNull(false));
  return std::pair<osHandle, osHandle>{reinterpret_cast<osHandle>(in), reinterpret_cast<osHandle>(out)};
}

namespace {

class windowsChild final : public osChild {
 public:
  windowsChild(HANDLE proc, DWORD pid) : proc_(proc), pid_(pid) {}
  ~windowsChild() override {
    if (!Wait(std::chrono::milliseconds(0))) Kill();
    ::CloseHandle(proc_);
  }

  uint32_t Pid() const override { return pid_; }

  std::optional<Error> Wait(std::optional<std::chrono::milliseconds> timeout) override {
    const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
    const DWORD rc = ::WaitForSingleObject(proc_, ms);
    if (rc == WAIT_TIMEOUT) return std::nullopt;
    if (rc != WAIT_OBJECT_0) return LastSysError();
    DWORD code = 0;
    if (!::GetExitCodeProcess(proc_, &code)) return LastSysError();
    return code == 0 ? Error() : Errorf("exit status %d", code);
  }

  // No request to stop can be sent to another process here; the child ends
  // by itself when its input ends.
  Error Interrupt() override { return Error::New("not supported by windows"); }

  Error Kill() override { return ::TerminateProcess(proc_, 1) ? Error() : LastSysError(); }

 private:
  HANDLE proc_;
  DWORD pid_;
};

// A Wine process sees the host's files on drive Z:.
std::string windowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string p = "Z:" + path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// An inheritable copy of h, or nullptr.
HANDLE inheritableCopy(HANDLE h) {
  HANDLE dup = nullptr;
  if (!valid(h)) return nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return dup;
}

void closeAll(std::initializer_list<HANDLE> hs) {
  for (HANDLE h : hs) {
    if (valid(h)) ::CloseHandle(h);
  }
}

}  // namespace

std::expected<spawned, Error> spawn(OSFile errStream, const std::string& path,
                                    const std::vector<std::string>& args) {
  const std::string exePath = windowsPath(path);
  std::vector<std::string> argv{exePath};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::wstring exe = Utf8ToWide(exePath);
  std::wstring cmd = Utf8ToWide(CommandLine(argv));

  // Our ends are never inheritable; the child's ends become inheritable
  // copies that live only across CreateProcessW.
  HANDLE inR = nullptr, inW = nullptr, outR = nullptr, outW = nullptr;
  if (!::CreatePipe(&inR, &inW, nullptr, 0)) return std::unexpected(Errorf("pipe: %v", LastSysError()));
  if (!::CreatePipe(&outR, &outW, nullptr, 0)) {
    const Error err = LastSysError();
    closeAll({inR, inW});
    return std::unexpected(Errorf("pipe: %v", err));
  }
  HANDLE childIn = inheritableCopy(inR), childOut = inheritableCopy(outW);
  HANDLE childErr = inheritableCopy(handle(errStream.handle));
  if (!childErr) childErr = openNull(true);  // a process without a console has no standard error
  closeAll({inR, outW});

  // Only the three listed handles pass to the child, whatever else of this
  // process is inheritable at the moment.
  HANDLE list[3] = {childIn, childOut, childErr};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrBuf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  Error err;
  bool attrsMade = false;
  if (!valid(childIn) || !valid(childOut) || !valid(childErr)) {
    err = Errorf("duplicate handle: %v", LastSysError());
  } else if (!(attrsMade = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size))) {
    err = Errorf("attribute list: %v", LastSysError());
  } else if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof list,
                                          nullptr, nullptr)) {
    err = Errorf("attribute list: %v", LastSysError());
  }
  PROCESS_INFORMATION pi{};
  if (!err) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = childIn;
    si.StartupInfo.hStdOutput = childOut;
    si.StartupInfo.hStdError = childErr;
    si.lpAttributeList = attrs;
    if (!::CreateProcessW(
            exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
            nullptr, nullptr, &si.StartupInfo, &pi)) {
      err = Errorf("fork/exec %s: %v", path, LastSysError());
    }
  }
  if (attrsMade) ::DeleteProcThreadAttributeList(attrs);
  closeAll({childIn, childOut, childErr});
  if (err) {
    closeAll({inW, outR});
    return std::unexpected(err);
  }
  // Best effort: where this process's own job allows no nested one, the
  // child still ends when its input does.
  if (HANDLE job = handle(childJob())) ::AssignProcessToJobObject(job, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return spawned{std::make_unique<windowsChild>(pi.hProcess, pi.dwProcessId),
                 reinterpret_cast<osHandle>(outR), reinterpret_cast<osHandle>(inW)};
}

}  // namespace detail
}  // namespace wy::pie

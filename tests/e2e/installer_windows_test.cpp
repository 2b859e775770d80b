// The installer commands end to end under Wine: "/install" registers and
// starts the service, which runs the daemon stand-in (built as wyrelink.exe
// beside wyrelink-gui.exe), and starts the tray, which connects to it;
// "/uninstall" removes the service and the shell entry and ends every process
// of the product, its own included.
//
// It ends processes by name, so install_wine.sh runs it in a Wine prefix of
// its own. Arguments: the folder with wyrelink-gui.exe and wyrelink.exe (a
// host path), or "--cleanup" to remove what a failed run may leave.

#include <windows.h>

#include <winsock2.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/win_strings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the test installs the program: a folder with blanks in its name.
const fs::path kInstallDir = LR"(C:\Program Files\Wyrelink E2E Test)";
const wchar_t kShellKey[] = LR"(*\shell\wyrelink)";
fs::path gBuildDir;

struct CommandRun {
  DWORD exitCode = 0;
  std::string output;
  std::chrono::milliseconds took{};
};

// Runs the installed program with one command and its standard error and
// output in a file (a pipe would stay open in the processes it starts).
CommandRun runCommand(const std::string& command) {
  static int n = 0;
  fs::path out = fs::temp_directory_path() / ("wy-install-e2e-" + std::to_string(GetCurrentProcessId()) +
                                              "-" + std::to_string(n++) + ".txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  std::wstring cmd = L"\"" + (kInstallDir / L"wyrelink-gui.exe").wstring() + L"\" " + wy::Utf8ToWide(command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = file;
  si.hStdError = file;
  PROCESS_INFORMATION pi{};
  auto start = std::chrono::steady_clock::now();
  CommandRun r;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(file);
    return r;
  }
  CloseHandle(file);
  CloseHandle(pi.hThread);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 90000), WAIT_OBJECT_0) << command << " did not end";
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  GetExitCodeProcess(pi.hProcess, &r.exitCode);
  CloseHandle(pi.hProcess);
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  r.output = ss.str();
  in.close();
  std::error_code ec;
  fs::remove(out, ec);  // the processes it started may still hold it
  return r;
}

// Polls cond until it holds or a generous deadline passes: the states
// watched here belong to other processes and the service manager.
bool waitUntil(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::pair<DWORD, std::string>> processes() {
  std::vector<std::pair<DWORD, std::string>> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    out.emplace_back(e.th32ProcessID, wy::WideToUtf8(e.szExeFile));
  }
  CloseHandle(snap);
  return out;
}

std::set<DWORD> pidsOf(const std::string& name) {
  std::set<DWORD> pids;
  for (const auto& [pid, exe] : processes()) {
    if (exe == name) pids.insert(pid);
  }
  return pids;
}

std::string serviceLog() {
  std::ifstream in(kInstallDir / L"wyrelink.exe.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

struct Service {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = m ? OpenServiceW(m, L"Wyrelink", SERVICE_ALL_ACCESS) : nullptr;
  ~Service() {
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
  }
  DWORD state() const {
    SERVICE_STATUS st{};
    return s && QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
  }
};

// Starts an installed program on its own (a daemon or client run by hand)
// and returns its pid.
DWORD startDetached(const std::wstring& exe, const std::wstring& args) {
  std::wstring cmd = L"\"" + (kInstallDir / exe).wstring() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

bool shellEntryExists() {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kShellKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void addShellEntry() {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, LR"(*\shell\wyrelink\command)", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// What a failed run may leave: the service, the product's processes, the
// shell entry. Only ever run in the test's own prefix.
void cleanup() {
  if (Service svc; svc.s) {
    SERVICE_STATUS st{};
    ControlService(svc.s, SERVICE_CONTROL_STOP, &st);
    DeleteService(svc.s);
  }
  for (const auto& [pid, exe] : processes()) {
    if (exe == "wyrelink-gui.exe" || exe == "wyrelink.exe" || exe == "wyrelink-cli.exe") {
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
      }
    }
  }
  RegDeleteKeyW(HKEY_CLASSES_ROOT, LR"(*\shell\wyrelink\command)");
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kShellKey);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", L"WY_DEBUG_DAEMON_PORT");
}

uint16_t freePort() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

bool canConnect(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return ok;
}

class InstallE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cleanup();
    fs::create_directories(kInstallDir);
    for (auto exe : {L"wyrelink-gui.exe", L"wyrelink.exe"}) {
      fs::copy_file(gBuildDir / exe, kInstallDir / exe, fs::copy_options::overwrite_existing);
    }
    // A stand-in for the command-line client: any program of that name.
    fs::copy_file(gBuildDir / L"wyrelink.exe", kInstallDir / L"wyrelink-cli.exe",
                  fs::copy_options::overwrite_existing);
    fs::remove(kInstallDir / L"wyrelink.exe.log");
    port_ = freePort();
    std::ofstream(kInstallDir / L"wyrelink.exe.args") << "--port\n" << port_ << "\n--peers\n3\n";
    // The tray finds the stand-in's port in its environment. Under Wine both
    // the explorer.exe way and the session-token way start a tray (the
    // second start hands over to the first); the latter builds the
    // environment from the user's profile, so the port goes there too.
    std::wstring port = std::to_wstring(port_);
    SetEnvironmentVariableW(L"WY_DEBUG_DAEMON_PORT", port.c_str());
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", L"WY_DEBUG_DAEMON_PORT", REG_SZ, port.c_str(),
                    static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
  }
  static void TearDownTestSuite() { cleanup(); }
  static uint16_t port_;
};
uint16_t InstallE2E::port_ = 0;

// The steps depend on each other: one test, in order.
TEST_F(InstallE2E, InstallThenUninstall) {
  // 1. /install where no service exists.
  ASSERT_FALSE(Service().s) << "a service is left from before";
  CommandRun install = runCommand("/install");
  EXPECT_EQ(install.exitCode, 0u) << install.output;
  EXPECT_EQ(count(install.output, "Running GUI as logged in user..."), 1) << install.output;
  // Wine has no shell window: way 1 falls back to explorer.exe.
  EXPECT_EQ(count(install.output, "getUserToken: call native GetShellWindow: "), 1) << install.output;

  {
    Service svc;
    ASSERT_TRUE(svc.s) << install.output;
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    ASSERT_TRUE(QueryServiceConfigW(svc.s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                    static_cast<DWORD>(buf.size()), &need));
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    // Quoted: the folder's name has blanks.
    EXPECT_EQ(std::wstring(cfg->lpBinaryPathName), L"\"" + (kInstallDir / L"wyrelink.exe").wstring() + L"\"");
    EXPECT_EQ(cfg->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(cfg->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(cfg->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(cfg->lpDisplayName), L"Wyrelink");
    ASSERT_TRUE(QueryServiceConfig2W(svc.s, SERVICE_CONFIG_DESCRIPTION, buf.data(),
                                     static_cast<DWORD>(buf.size()), &need));
    EXPECT_EQ(std::wstring(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.data())->lpDescription),
              L"Connects this computer to others on the Wyrelink network.");
    // Wine's manager accepts failure actions without keeping them (the
    // argument is checked in installer_windows_test); a system that keeps
    // them must show all nine.
    if (QueryServiceConfig2W(svc.s, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(),
                             static_cast<DWORD>(buf.size()), &need)) {
      auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
      if (fa->cActions != 0) {
        EXPECT_EQ(fa->cActions, 9u);
        EXPECT_EQ(fa->dwResetPeriod, 60u);
      }
    }
    // The service really runs the stand-in.
    EXPECT_TRUE(waitUntil([&] { return svc.state() == SERVICE_RUNNING; })) << svc.state();
  }
  EXPECT_TRUE(waitUntil([] { return serviceLog().find("listening on 127.0.0.1:") != std::string::npos; }))
      << serviceLog();
  EXPECT_TRUE(canConnect(port_));
  EXPECT_EQ(pidsOf("wyrelink.exe").size(), 1u);

  // The tray, started by explorer.exe, connects to the service's stand-in.
  EXPECT_TRUE(waitUntil([] { return !pidsOf("wyrelink-gui.exe").empty(); }));
  EXPECT_TRUE(waitUntil([] { return serviceLog().find("command: Start") != std::string::npos; }))
      << serviceLog();

  // The tray that holds the single-instance lock wrote its pid.
  std::string trayPid;
  {
    wchar_t appData[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
    std::ifstream pidFile(fs::path(appData) / L"WyrelinkGUI" / L"running.lock.pid");
    pidFile >> trayPid;
  }
  ASSERT_FALSE(trayPid.empty());
  ASSERT_EQ(pidsOf("wyrelink-gui.exe").count(std::stoul(trayPid)), 1u);

  // 2. A second /install changes nothing.
  CommandRun again = runCommand("/install");
  EXPECT_EQ(again.exitCode, 1u);
  EXPECT_NE(again.output.find("service \"Wyrelink\" is already installed"), std::string::npos)
      << again.output;
  EXPECT_EQ(again.output.find("Running GUI"), std::string::npos) << again.output;
  EXPECT_EQ(Service().state(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(count(serviceLog(), "service: running"), 1) << "the service was not started again";

  // 3. /uninstall with the service and a tray running, and a daemon and a
  // client that were started by hand.
  DWORD handDaemon = startDetached(L"wyrelink.exe", L"--port 0");
  DWORD client = startDetached(L"wyrelink-cli.exe", L"--port 0");
  ASSERT_NE(handDaemon, 0u);
  ASSERT_NE(client, 0u);
  addShellEntry();
  CommandRun uninstall = runCommand("/uninstall");
  // It ends its own process too: exit code 1 from the kill, not 0 from a return.
  EXPECT_EQ(uninstall.exitCode, 1u) << uninstall.output;
  EXPECT_LT(uninstall.took, 20s);
  std::printf("/install took %lld ms, /uninstall %lld ms\n", static_cast<long long>(install.took.count()),
              static_cast<long long>(uninstall.took.count()));
  EXPECT_EQ(uninstall.output.find("uninstallService:"), std::string::npos) << uninstall.output;
  EXPECT_EQ(count(uninstall.output, "Closing Wyrelink GUI process(es)."), 1) << uninstall.output;
  EXPECT_NE(uninstall.output.find("Killed pid " + trayPid + " (\"wyrelink-gui.exe\")."), std::string::npos)
      << uninstall.output;
  EXPECT_NE(uninstall.output.find("Killed pid " + std::to_string(handDaemon) + " (\"wyrelink.exe\")."),
            std::string::npos)
      << uninstall.output;
  EXPECT_NE(uninstall.output.find("Killed pid " + std::to_string(client) + " (\"wyrelink-cli.exe\")."),
            std::string::npos)
      << uninstall.output;
  EXPECT_EQ(count(serviceLog(), "service: stopped"), 1) << serviceLog();
  EXPECT_FALSE(Service().s) << "the service is gone";
  EXPECT_FALSE(shellEntryExists());
  EXPECT_TRUE(waitUntil([] {
    return pidsOf("wyrelink-gui.exe").empty() && pidsOf("wyrelink.exe").empty() &&
           pidsOf("wyrelink-cli.exe").empty();
  }));
  EXPECT_FALSE(canConnect(port_));

  // 4. /uninstall without a service: the failure is logged, the rest runs.
  addShellEntry();
  CommandRun bare = runCommand("/uninstall");
  EXPECT_EQ(bare.exitCode, 1u) << bare.output;
  EXPECT_NE(bare.output.find("uninstallService: failed to open \"Wyrelink\" service: "), std::string::npos)
      << bare.output;
  EXPECT_NE(bare.output.find("Closing Wyrelink GUI process(es)."), std::string::npos) << bare.output;
  EXPECT_FALSE(shellEntryExists());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--cleanup") {
    cleanup();
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: installer_windows_test <folder of wyrelink-gui.exe> | --cleanup\n");
    return 2;
  }
  gBuildDir = fs::path(wy::Utf8ToWide(argv[1]));
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(rc);
}

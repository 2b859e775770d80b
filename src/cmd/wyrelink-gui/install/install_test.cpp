#include "cmd/wyrelink-gui/install/install.h"

#include <gtest/gtest.h>

#include <map>

#include "base/fmt.h"

namespace wy::gui::install {
namespace {

TEST(InstallTest, ServiceParams) {
  struct Case {
    std::string exe, commandLine;
  } cases[] = {
      {R"(C:\Wyrelink\wyrelink-gui.exe)", R"(C:\Wyrelink\wyrelink.exe)"},
      {R"(C:\Program Files\Wyrelink\wyrelink-gui.exe)", R"("C:\Program Files\Wyrelink\wyrelink.exe")"},
      {"C:\\a\tb\\wyrelink-gui.exe", "\"C:\\a\tb\\wyrelink.exe\""},
      {R"(C:\Program Files (x86)\Wyrelink\WYRELINK-GUI.EXE)",
       R"("C:\Program Files (x86)\Wyrelink\wyrelink.exe")"},
      {R"(\\server\share dir\wyrelink-gui.exe)", R"("\\server\share dir\wyrelink.exe")"},
      {"/opt/wy/wyrelink-gui", "/opt/wy/wyrelink.exe"},
      {"wyrelink-gui.exe", "wyrelink.exe"},
  };
  for (const auto& c : cases) {
    ServiceParams p = serviceParams(c.exe);
    EXPECT_EQ(p.commandLine, c.commandLine) << c.exe;
    EXPECT_EQ(p.name, "Wyrelink");
    EXPECT_EQ(p.displayName, "Wyrelink");
    EXPECT_EQ(p.description, "Connects this computer to others on the Wyrelink network.");
    EXPECT_EQ(p.serviceType, 0x10u);  // own process
    EXPECT_EQ(p.startType, 2u);       // automatic
    EXPECT_EQ(p.errorControl, 1u);    // normal
  }
}

TEST(InstallTest, RecoveryActionsAreNineRestarts) {
  Recovery r = recoveryActions();
  EXPECT_EQ(r.resetPeriodSec, 60u);
  const uint32_t wantSec[] = {1, 2, 4, 9, 16, 25, 36, 49, 64};
  ASSERT_EQ(r.actions.size(), std::size(wantSec));
  for (size_t i = 0; i < r.actions.size(); ++i) {
    EXPECT_EQ(r.actions[i].kind, RecoveryAction::kRestart) << i;
    EXPECT_EQ(r.actions[i].delayMs, wantSec[i] * 1000) << i;
  }
}

TEST(InstallTest, ProductProcessNames) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"wyrelink-gui.exe", true},    {"wyrelink.exe", true},
      {"wyrelink-cli.exe", true},    {"oldwyrelink.exe", true},  // a longer name with the same ending
      {"my-wyrelink-gui.exe", true}, {"Wyrelink.exe", false},    // letter case counts
      {"WYRELINK-GUI.EXE", false},   {"yrelink.exe", false},     // shorter than every ending
      {"wyrelink.exe.bak", false},   {"wyrelink-standin.exe", false},
      {"wyrelink", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isProductProcess(c.name), c.want) << c.name;
}

// A system of processes for the kill passes: a listing, and processes that
// can refuse to be opened or ended.
struct FakeSystem {
  std::vector<ProcessEntry> procs;
  std::map<uint32_t, Error> openErr, killErr;
  std::vector<Error> listErrs;  // consumed one per listing; an empty Error lists
  std::vector<uint32_t> killed;
  std::vector<std::string> log;
  int listings = 0;
  uint32_t self = 0;  // ending it ends the run (ProcessEnded), as for the command's own process
  struct ProcessEnded {};

  KillOps ops() {
    KillOps o;
    o.list = [this]() -> std::expected<std::vector<ProcessEntry>, Error> {
      ++listings;
      if (!listErrs.empty()) {
        Error e = listErrs.front();
        listErrs.erase(listErrs.begin());
        if (e) return std::unexpected(e);
      }
      return procs;
    };
    o.open = [this](uint32_t pid) -> std::expected<std::function<Error()>, Error> {
      if (auto e = openErr.find(pid); e != openErr.end()) return std::unexpected(e->second);
      return [this, pid]() -> Error {
        if (auto e = killErr.find(pid); e != killErr.end()) return e->second;
        killed.push_back(pid);
        std::erase_if(procs, [&](const ProcessEntry& p) { return p.pid == pid; });
        if (pid == self) throw ProcessEnded{};
        return {};
      };
    };
    return o;
  }
  types::logger::Logf logf() {
    return types::logger::Logf::Fn(
        [this](std::string_view f, std::span<const FmtArg> a) { log.push_back(Vsprintf(f, a)); });
  }
};

TEST(InstallTest, KillPassEndsProductProcessesAndLogs) {
  FakeSystem sys;
  sys.procs = {{4, "System"},
               {10, "wyrelink.exe"},
               {11, "Wyrelink.exe"},
               {12, "wyrelink-gui.exe"},
               {13, "wyrelink-cli.exe"},
               {14, "explorer.exe"},
               {15, "xwyrelink-gui.exe"}};
  sys.openErr[13] = Error::New("Access is denied.");
  sys.killErr[15] = Error::New("Access is denied.");
  auto r = killOldversionProcess(sys.ops(), sys.logf());
  EXPECT_EQ(r.count, 7) << "every listed process counts";
  EXPECT_FALSE(r.err);
  EXPECT_EQ(sys.killed, (std::vector<uint32_t>{10, 12}));
  EXPECT_EQ(sys.log, (std::vector<std::string>{
                         "Killed pid 10 (\"wyrelink.exe\").\n",
                         "Killed pid 12 (\"wyrelink-gui.exe\").\n",
                         "Finding process by pid 13 error: Access is denied.",
                         "Kill pid 15 (\"xwyrelink-gui.exe\"): Access is denied.\n",
                     }));
}

TEST(InstallTest, KillPasses) {
  struct Case {
    std::string name;
    std::vector<ProcessEntry> procs;
    std::vector<Error> listErrs;
    int wantListings, wantPauses;
    std::vector<std::string> wantLog;
  } cases[] = {
      // Other processes keep the count above 0: all five passes run.
      {"processes listed",
       {{1, "init"}, {2, "wyrelink.exe"}},
       {},
       5,
       4,
       {"Killed pid 2 (\"wyrelink.exe\").\n"}},
      // The first pass's failure is only logged by the pass; the second's
      // listing failing gives 0 and stops at once.
      {"listing fails",
       {{1, "init"}},
       {Error::New("boom"), Error::New("boom")},
       2,
       0,
       {"Finding and listing processes error: boom", "Finding and listing processes error: boom"}},
      {"listing empty", {}, {}, 2, 0, {}},
  };
  for (auto& c : cases) {
    FakeSystem sys;
    sys.procs = c.procs;
    sys.listErrs = c.listErrs;
    int pauses = 0;
    killPasses(sys.ops(), sys.logf(), [&] { ++pauses; });
    EXPECT_EQ(sys.listings, c.wantListings) << c.name;
    EXPECT_EQ(pauses, c.wantPauses) << c.name;
    EXPECT_EQ(sys.log, c.wantLog) << c.name;
  }
}

TEST(InstallTest, KillPassReachesItsOwnProcessLast) {
  // The command's own process is not exempt: what it lists before itself is
  // ended by then.
  FakeSystem sys;
  sys.procs = {{20, "wyrelink.exe"}, {21, "wyrelink-gui.exe"}, {22, "wyrelink-gui.exe"}};
  sys.self = 21;
  EXPECT_THROW((void)killOldversionProcess(sys.ops(), sys.logf()), FakeSystem::ProcessEnded);
  EXPECT_EQ(sys.killed, (std::vector<uint32_t>{20, 21}));
  EXPECT_EQ(sys.log, std::vector<std::string>{"Killed pid 20 (\"wyrelink.exe\").\n"});
}

TEST(InstallTest, WaitServiceGone) {
  // Gone on the third look: two short pauses (10 ms and 40 ms at most ×1.5).
  int looks = 0;
  waitServiceGone([&] { return ++looks < 3; }, std::chrono::seconds(15), SystemClock());
  EXPECT_EQ(looks, 3);

  // Never gone: the wait gives up once the limit has passed, without error.
  looks = 0;
  auto start = SystemClock().Now();
  waitServiceGone([&] { return ++looks, true; }, std::chrono::milliseconds(50), SystemClock());
  EXPECT_GE(SystemClock().Now() - start, std::chrono::milliseconds(50));
  EXPECT_GE(looks, 2);
}

}  // namespace
}  // namespace wy::gui::install

namespace wy::gui::install {
namespace {

// A service manager that holds at most one service and records the steps.
struct FakeManager {
  Error createErr, describeErr, recoveryErr, removeErr;
  bool exists = false, started = false;
  std::string description;
  size_t recoveryActions = 0;
  std::vector<std::string> log;

  ServiceOps ops() {
    ServiceOps o;
    o.create = [this](const ServiceParams&) {
      if (!createErr) exists = true;
      return createErr;
    };
    o.describe = [this](std::string_view d) {
      if (!describeErr) description = d;
      return describeErr;
    };
    o.setRecovery = [this](const Recovery& r) {
      if (!recoveryErr) recoveryActions = r.actions.size();
      return recoveryErr;
    };
    o.start = [this] { started = true; };
    o.remove = [this] {
      if (!removeErr) exists = false;
      return removeErr;
    };
    return o;
  }
  types::logger::Logf logf() {
    return types::logger::Logf::Fn(
        [this](std::string_view f, std::span<const FmtArg> a) { log.push_back(Vsprintf(f, a)); });
  }
};

// Whatever fails, the outcome is either a running, fully configured service
// and no error, or an error that tells the truth about what is left.
TEST(InstallTest, InstallServiceIsCompleteOrHonest) {
  const Error denied = Error::New("Access is denied.");
  struct Case {
    const char* name;
    Error FakeManager::*fails;
    Error removeErr;
    std::string wantErr;
    bool exists, started, described;
    std::vector<std::string> wantLog;
  } cases[] = {
      {"all steps work", nullptr, {}, "", true, true, true, {}},
      {"create fails",
       &FakeManager::createErr,
       {},
       "failed to create \"Wyrelink\" service: Access is denied.",
       false,
       false,
       false,
       {}},
      // The service runs without its description: a warning, not a half-made service.
      {"description fails",
       &FakeManager::describeErr,
       {},
       "",
       true,
       true,
       false,
       {"warning: the \"Wyrelink\" service has no description: Access is denied."}},
      {"recovery fails, service removed",
       &FakeManager::recoveryErr,
       {},
       "failed to set service recovery actions: Access is denied.",
       false,
       false,
       true,
       {}},
      {"recovery fails, removal fails too",
       &FakeManager::recoveryErr,
       Error::New("marked for deletion"),
       "failed to set service recovery actions: Access is denied.; the \"Wyrelink\" service stays "
       "registered, "
       "not started: marked for deletion",
       true,
       false,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager m;
    if (c.fails) m.*c.fails = denied;
    m.removeErr = c.removeErr;
    Error err = installService(m.ops(), serviceParams(R"(C:\Program Files\W\wyrelink-gui.exe)"),
                               recoveryActions(), m.logf());
    EXPECT_EQ(err ? err.Message() : "", c.wantErr);
    EXPECT_EQ(m.exists, c.exists);
    EXPECT_EQ(m.started, c.started);
    EXPECT_EQ(!m.description.empty(), c.described);
    if (c.started) {
      EXPECT_EQ(m.recoveryActions, 9u);
    }
    EXPECT_EQ(m.log, c.wantLog);
  }
}

}  // namespace
}  // namespace wy::gui::install

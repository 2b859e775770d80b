#include "cmd/wyrelink-gui/entry/entry.h"

#include <chrono>
#include <thread>

#include "atomicfile/atomicfile.h"
#include "base/bus.h"
#include "base/context.h"
#include "base/exit.h"
#include "base/os.h"
#include "base/startup.h"
#include "base/stdlog.h"
#include "cmd/wyrelink-gui/app/app.h"
#include "cmd/wyrelink-gui/diag/debug_pprof.h"
#include "cmd/wyrelink-gui/entry/handover.h"
#include "cmd/wyrelink-gui/guiapp/win_application.h"
#include "cmd/wyrelink-gui/install/install.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "cmd/wyrelink-gui/tray/tray_host.h"
#include "envknob/envknob.h"
#include "ipn/store/store.h"
#include "logpolicy/policy.h"
#include "logpolicy/transport.h"
#include "logtail/settings.h"
#include "paths/paths.h"
#include "safesocket/safesocket.h"
#include "types/logger/logger.h"
#include "util/desktop/desktop.h"
#include "version/version.h"

namespace wy::gui {

namespace {

constexpr std::string_view kStoreFile = "config.db";
constexpr std::string_view kLockFile = "running.lock";
constexpr std::string_view kErrorTitle = "发生错误";

// Runs a command row and ends the process with its outcome.
int runCommand(const std::string& name, const CommandFn& fn, const std::vector<std::string>& rest) {
  std::vector<std::string> cmdline = {name};
  cmdline.insert(cmdline.end(), rest.begin(), rest.end());
  startDebugListener(kDebugPortCommand, cmdline);
  if (!fn) {
    stdlog::SetFlags(0);
    stdlog::Printf("%s not available on %v", name, OSName());
    return 1;
  }
  if (Error err = fn(rest)) {
    stdlog::SetFlags(0);
    stdlog::Printf("%v", err);
    return 1;
  }
  return 0;
}

// The daemon's port; WY_DEBUG_DAEMON_PORT moves it for tests that run
// several stand-ins at once (loopback only, like the real one).
uint16_t daemonPort() {
  std::string p = envknob::String("WY_DEBUG_DAEMON_PORT");
  if (p.empty()) return safesocket::kDaemonPort;
  int v = std::atoi(p.c_str());
  return v > 0 && v < 65536 ? static_cast<uint16_t>(v) : safesocket::kDaemonPort;
}

// The window process: its link to the tray is its standard input and output.
Error runGUI(const std::vector<std::string>&) {
  stdlog::SetOutput(nullptr);  // standard error: the tray's
  // Before GTK or a web engine starts helpers of their own: none of them may
  // inherit the link, or print into it.
  auto link = pie::TakeConsumerLink();
  if (!link) stdlog::Printf("gui: %v; the link stays on standard input and output", link.error());
  // The status the page shows comes from the daemon the tray talks to.
  auto desktop = NewRealGuiDesktop(daemonPort());
  // No window can be shown (no web engine, no display, the legacy window
  // failed): tell the user what to do and end, never sit without a window.
  // The error's own text is for support, in the log.
  auto noWindow = [](const Error& err) {
    stdlog::Printf("gui: %v", err);
    util::desktop::ErrorBox(kErrorTitle, NoWindowText(err));
    return err;
  };
  auto app = NewGuiApplication(GuiServices{.newWebView = {}, .desktop = *desktop});
  if (!app) return noWindow(app.error());
  auto host = NewHostApiClient(link ? std::move(*link) : pie::NewConsumerCodec());
  return (*app)->Run(*host, [&](const Error& err) { noWindow(err); });
}

}  // namespace

const std::map<std::string, CommandFn>& commandTable() {
  // The installer commands exist only where the platform has services: a
  // null function leaves the row without one.
  static const std::map<std::string, CommandFn> table = {
      {"/install", CommandFn(install::InstallCommand())},
      {"/uninstall", CommandFn(install::UninstallCommand())},
      {"/gui", runGUI},
  };
  return table;
}

int Main(const std::vector<std::string>& args) {
  if (Error err = SetDPIAware()) {
    stdlog::Printf("%v", err);
    return 1;
  }
  // The window process's standard input and output are its link to the
  // tray: nothing may replace them.
  if (args.empty() || args[0] != "/gui") FixConsole();

  if (!args.empty()) {
    const auto& table = commandTable();
    if (auto row = table.find(args[0]); row != table.end()) {
      return runCommand(args[0], row->second, std::vector<std::string>(args.begin() + 1, args.end()));
    }
  }

  // The tray role.
  std::vector<std::string> cmdline = {std::string(version::kGUIName)};
  cmdline.insert(cmdline.end(), args.begin(), args.end());
  startDebugListener(kDebugPortTray, cmdline);

  auto configDir = paths::ConfigDir();
  if (!configDir) {
    util::desktop::ErrorBox(kErrorTitle, configDir.error().Message());
    return 0;
  }
  const std::string dir = *configDir;
  const std::string storePath = JoinPath(dir, kStoreFile);
  if (auto st = Stat(dir); st && *st == FileKind::missing) {
    // First start for this user: later logons start the tray with -startup.
    if (Error err = launcher::CreateLaunchFile(true)) stdlog::Printf("autostart: %v", err);
  }
  if (Error err = MkdirAll(dir, 0700)) {
    stdlog::Printf("initialize: create config directory error: %s\n", err);
    return 0;
  }

  const std::string lockPath = JoinPath(dir, kLockFile);
  const std::string pidPath = lockPath + ".pid";
  stdlog::Printf("Instance lock %s", lockPath);
  auto lock = TryLockFile(lockPath);
  if (!lock) {
    HandOverSteps steps;
    steps.tryLock = [&] {
      auto l = TryLockFile(lockPath);
      if (!l) return false;
      lock = std::move(l);
      return true;
    };
    steps.readPid = [&] { return ReadFile(pidPath); };
    steps.send = SendOpenRequest;
    steps.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    switch (handOver(steps)) {
      case HandOver::kSent:
      case HandOver::kGaveUp:
        return 0;
      case HandOver::kNoPid:  // no pid to talk to: run as a full tray without the lock
      case HandOver::kLockFree:
        break;
    }
  }

  // Replaced whole, so that a later start never reads it empty or cut short.
  if (Error err = atomicfile::WriteFile(pidPath, std::to_string(Getpid()), 0644)) {
    stdlog::Printf("Writing main pid error: %v", err);
  }
  (void)Setenv("WY_LOGS_DIR", dir);

  // From here on every line is rewritten, echoed, kept on disk and uploaded.
  logpolicy::Options logOpts;
  logOpts.Args = {paths::Executable().value_or(std::string(version::kGUIName))};
  logOpts.Args.insert(logOpts.Args.end(), args.begin(), args.end());
  // Uploads that cannot get out directly ask the daemon this tray talks to.
  logOpts.NewTransport = [](const std::string& host, const std::string& baseURL) {
    logpolicy::TransportEnv env = logpolicy::DefaultTransportEnv(baseURL);
    env.daemon.port = daemonPort();
    return logpolicy::NewLogtailTransportWith(host, std::move(env));
  };
  const logpolicy::Policy policy = logpolicy::New(logtail::kNodeCollection, std::move(logOpts));
  // Declared after the lock, so this flush runs before the lock is released.
  struct flushLog {
    const logpolicy::Policy& policy;
    ~flushLog() {
      auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(1));
      (void)logpolicy::Shutdown(policy, ctx);
      cancel();
    }
  } flushAtExit{policy};
  if (lock) {
    // Only this process writes these files now; a tray killed in the middle
    // of a write left its temporary file behind.
    int removed = 0;
    for (const std::string& path :
         {storePath, pidPath, JoinPath(dir, std::string(version::kGUIName) + ".log.conf")}) {
      removed += atomicfile::RemoveLeftovers(path, std::chrono::minutes(1));
    }
    if (removed > 0) stdlog::Printf("removed %d temporary files left by an earlier run", removed);
  }

  types::logger::Logf logf = types::logger::StdLogf();
  if (envknob::Bool("WY_DEBUG_MEMORY")) logf = types::logger::RusagePrefixLog(logf);
  logf = types::logger::RateLimitedFn(logf, std::chrono::seconds(5), 5, 100);

  auto store = ipn::store::New(logf, storePath);
  if (!store) {
    util::desktop::ErrorBox(kErrorTitle, store.error().Message());
    return 0;
  }

  uint16_t port = daemonPort();
  class daemonDialer final : public DaemonDialer {
   public:
    explicit daemonDialer(uint16_t port) : port_(port) {}
    std::expected<std::unique_ptr<net::Conn>, Error> Dial() override {
      return safesocket::Connect(safesocket::ConnectionStrategy{"", port_, true});
    }

   private:
    uint16_t port_;
  } dialer(port);
  AppOptions options;
  options.args = args;
  options.pid = Getpid();
  App app(logf, std::make_shared<PrefsModel>(logf, *store, std::make_shared<NotificationBus>()),
          AppServices{SystemTrayHost(), dialer, types::logger::StdLogf()}, std::move(options));
  (void)app.Start();
  return 0;
}

}  // namespace wy::gui

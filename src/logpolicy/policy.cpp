/*
 * Sets up the process's logging at start-up and flushes it at exit. New picks a folder, takes over
 * or creates the log identity there, fills in the uploader's configuration and points the standard
 * logger at the result. From then on a line passes the keyword rewriting first and then reaches
 * the uploader, in one case by way of a file logger. Problems met before the uploader exists are
 * collected as text and logged once it runs. Shutdown needs the Policy that New returned.
 */
#include "logpolicy/policy.h"

#include <mutex>
#include <optional>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/strings.h"
#include "envknob/envknob.h"
#include "ipn/store/store.h"
#include "log/filelogger/filelogger.h"
#include "logpolicy/config.h"
#include "logpolicy/keywords.h"
#include "logpolicy/transport.h"
#include "logtail/filch/filch.h"
#include "logtail/metrics.h"
#include "logtail/settings.h"
#include "logtail/zstd.h"
#include "paths/paths.h"
#include "util/winutil/winutil.h"
#include "version/version.h"

namespace wy::logpolicy {

namespace {

using types::logger::Logf;

// The last element of a path, by either separator.
std::string baseName(std::string_view path) {
  // A path that ends in a separator gives an empty name.
  size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

// A path that can't be examined counts as "no", here and in isDirectory, so callers need no
// separate error case.
bool isRegularFile(const std::string& path) {
  auto k = Stat(path);
  return k && *k == FileKind::file;
}

bool isDirectory(const std::string& path) {
  auto k = Stat(path);
  return k && *k == FileKind::directory;
}

// Tries the environment's folder, then the machine-wide one for the daemon, then the per-user one.
// WY_LOGS_DIR counts only if the folder already exists. The per-user folder is returned without
// being checked or created.
std::string logsDir(const std::string& cmdName, const Logf& note) {
  if (std::string d = Getenv("WY_LOGS_DIR").value_or(""); !d.empty() && isDirectory(d)) return d;
  if (cmdName == "wyrelink") {
    // The daemon keeps its log identity machine-wide when it may.
    if (std::string pd = paths::ProgramData(); !pd.empty()) {
      std::string d = JoinPath(pd, "Wyrelink");
      // MkdirAll returns an error that is true on failure, so this branch needs both a successful
      // call and a real folder. Otherwise the daemon falls through to the per-user folder.
      if (!MkdirAll(d, 0700) && isDirectory(d)) {
        note("logpolicy: using dir %v", d);
        return d;
      }
    }
  }
  std::string d = JoinPath(paths::LocalAppData(), "Wyrelink");
  note("logpolicy: using LocalAppData dir %v", d);
  return d;
}

// The configuration file to read: an older file is copied to cfgPath first
// when there is none there yet.
std::string migrate(const std::string& cmdName, const std::string& dir, const std::string& cfgPath,
                    const Logf& note) {
  std::string old;
  if (cmdName == "wyrelink") {
    std::string user = JoinPath(paths::LocalAppData(), "Wyrelink");
    old = JoinPath(user, "wyrelink.log.conf");
    // The daemon's own per-user file comes first; the tray's is taken only when that one is
    // missing and the tray's exists.
    if (std::string gui = JoinPath(user, "wyrelink-gui.log.conf"); !isRegularFile(old) && isRegularFile(gui))
      old = gui;
  } else if (cmdName == version::kGUIName) {
    // The first name found wins, so wg64.log.conf is preferred when both are there.
    for (const char* name : {"wg64.log.conf", "wg32.log.conf"}) {
      if (std::string p = JoinPath(dir, name); isRegularFile(p)) {
        old = p;
        break;
      }
    }
  }
  if (old.empty()) return cfgPath;
  // The path that comes back is the one New reads from and, if the identity must be replaced,
  // saves to.
  return ipn::store::TryConfigFileMigration(note, old, cfgPath);
}

// The console echo of the uploader and of the early lines.
std::shared_ptr<stdlog::Logger> consoleLogger() {
  int flags = envknob::Bool("WY_DEBUG_LOG_TIME") ? stdlog::Ldate | stdlog::Ltime | stdlog::Lmicroseconds : 0;
  return std::make_shared<stdlog::Logger>(nullptr, flags);
}

// Hands each written line to a log function.
class logfWriter final : public Writer {
 public:
  explicit logfWriter(Logf logf) : logf_(std::move(logf)) {}
  std::expected<size_t, Error> Write(std::string_view p) override {
    // The text goes in as an argument and not as the format, so a percent sign in a log line is
    // not taken for a directive.
    logf_("%s", p);
    return p.size();
  }

 private:
  Logf logf_;
};

// CmdName is settled first because Args falls back to it when the executable's path is unknown;
// ExeName then stays empty. Only an unset LogHost is filled in: an empty one means "no service"
// and must survive.
void fillDefaults(Options& o) {
  if (o.CmdName.empty()) o.CmdName = version::CmdName();
  auto exe = paths::Executable();
  if (o.ExeName.empty() && exe) o.ExeName = baseName(*exe);
  if (o.Args.empty()) o.Args.push_back(exe ? *exe : o.CmdName);
  if (!o.NewTransport) {
    o.NewTransport = [](const std::string& host, const std::string& baseURL) {
      return NewLogtailTransportWith(host, DefaultTransportEnv(baseURL));
    };
  }
  if (!o.LogTarget) o.LogTarget = getLogTarget;
  if (!o.LogHost) o.LogHost = std::string(logtail::kDefaultLogHost);
}

}  // namespace

namespace detail {

std::string logTargetFrom(const std::optional<std::string>& env,
                          const std::function<std::string()>& registry) {
  return env ? *env : registry();
}

std::string startLine(std::string_view version, std::string_view toolchain,
                      const std::vector<std::string>& args) {
  std::string line = Sprintf("Program starting: v%s, %s: {", version, toolchain);
  // The separator goes before every argument but the first, so a and b give {"a", "b"}.
  for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + Sprintf("%q", args[i]);
  return line + "}";
}

// Clang defines __GNUC__ as well, so it has to be tested for first.
std::string toolchain() {
#if defined(__clang__)
  return Sprintf("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return Sprintf("gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown compiler";
#endif
}

std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path and query are cut off first, so an '@' or ':' in them can't be mistaken for a user
  // name or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace detail

std::string getLogTarget() {
  static std::once_flag once;
  static std::string target;
  // Changes to the variable or the registry after the first call have no effect in this process.
  std::call_once(once, [] {
    // No registry on Linux: there only the environment can set a target.
    target = detail::logTargetFrom(Getenv("WY_LOG_TARGET"),
                                   [] { return util::winutil::GetRegString("LogTarget", ""); });
  });
  return target;
}

Policy New(std::string_view collection, Options opts) {
  fillDefaults(opts);
  auto console = consoleLogger();

  // The policy's own notes wait here until the uploader runs, so they are
  // uploaded too.
  std::string early;
  // Holds a reference to the local early, so this function must not be kept beyond New. Each note
  // ends in a newline, which keeps the notes apart when they are written together at the end.
  Logf note(Logf::Fn([&early](std::string_view format, std::span<const FmtArg> args) {
    early += Vsprintf(format, args);
    early += '\n';
  }));

  const std::string dir = logsDir(opts.CmdName, note);
  const std::string cfgPath = JoinPath(dir, Sprintf("%s.log.conf", opts.CmdName));
  const std::string readPath = migrate(opts.CmdName, dir, cfgPath, note);

  // Stays empty when the file can't be read; Validate then reports that too, and the code below
  // makes a new identity just as it does for an unusable one.
  std::optional<Config> cfg;
  if (auto c = ConfigFromFile(readPath)) {
    cfg = std::move(*c);
  } else {
    note("logpolicy.ConfigFromFile %v: %v", readPath, c.error());
  }
  if (Error err = Validate(cfg, collection)) {
    note("logpolicy.Config.Validate for %v: %v", readPath, err);
    cfg = NewConfig(collection);
    // A failed save is only noted: this run goes on with the new identity in memory.
    if (Error serr = cfg->Save(readPath)) note("logpolicy.Config.Save for %v: %v", readPath, serr);
  }

  logtail::Config lc;
  lc.Collection = std::string(collection);
  lc.PrivateID = cfg->PrivateID;
  lc.Stderr = console;
  lc.NewZstdEncoder = [] {
    auto enc = logtail::NewZstdEncoder();
    if (!enc) stdlog::Fatalf("logpolicy: %v", enc.error());
    return std::move(*enc);
  };
  // A build that names no service sends nothing (and makes no transport,
  // which would dial relays), unless a log target names one.
  if (!opts.LogHost->empty()) {
    lc.BaseURL = "https://" + *opts.LogHost;
    lc.HTTPC = opts.NewTransport(*opts.LogHost, lc.BaseURL);
  }
  if (collection == logtail::kNodeCollection) {
    lc.MetricsDelta = logtail::metrics::Delta;
    lc.IncludeProcID = true;
    lc.IncludeProcSequence = true;
  }

  if (std::string target = opts.LogTarget(); !target.empty()) {
    // The logger's output has not been switched yet, so this message and the one about a target
    // without a host go to its earlier output, not to the uploader.
    stdlog::Printf(
        "You have enabled a non-default log target. Doing without being told to by Wyrelink staff or your "
        "network "
        "administrator will make getting support difficult.");
    // The transport needs a host to dial and to check the certificate for.
    if (std::string host = detail::hostOf(target); host.empty()) {
      stdlog::Printf("logpolicy: log target %q names no host; ignoring it", target);
    } else {
      // Address and transport are replaced together, because the transport was made for one
      // particular host and base address.
      lc.BaseURL = target;
      lc.HTTPC = opts.NewTransport(host, target);
    }
  }

  Error filchErr;
  // A buffer that can't be opened does not stop the start: the error is kept and logged once the
  // output is in place.
  auto buffer =
      logtail::filch::New(JoinPath(dir, opts.CmdName), {.ReplaceStderr = envknob::Bool("WY_PLEASE_PANIC")});
  if (buffer) {
    std::shared_ptr<logtail::filch::Filch> f = std::move(*buffer);
    // Has to be read before f is moved into the configuration. If there is an original stderr, the
    // console echo goes there instead of to the console logger.
    if (auto orig = f->OrigStderr()) lc.Stderr = orig;
    lc.Buffer = std::move(f);
  } else {
    filchErr = buffer.error();
  }

  std::shared_ptr<logtail::Logger> lg = logtail::NewLogger(std::move(lc));
  logtail::PublicID pub = cfg->PublicID;

  std::shared_ptr<Writer> dest = lg;
  // The name is compared in lower case. Here lines go to the file logger, which is given the
  // uploader's log function, instead of straight to the uploader.
  if (collection == logtail::kNodeCollection && ToLower(opts.ExeName) == "wyrelink.exe") {
    dest = std::make_shared<logfWriter>(log::filelogger::New("wyrelink-service", pub.String(), lg->AsLogf()));
  }
  stdlog::SetFlags(0);
  // The rewriting is the outermost writer, so the file logger and the uploader both receive text
  // that is already rewritten.
  stdlog::SetOutput(ReplaceKeywordWrapper(dest));

  stdlog::Output(detail::startLine(version::Long(), detail::toolchain(), opts.Args));
  stdlog::Printf("LogID: %v", pub.String());
  if (filchErr) stdlog::Printf("filch failed: %v", filchErr);
  // The address is empty only if neither a service host nor a usable target set BaseURL above.
  if (lg->URL().empty()) {
    stdlog::Printf("logpolicy: no log service is configured; the log is kept in %v only", dir);
  }
  if (!early.empty()) stdlog::Output(early);
  return Policy{std::move(lg), pub};
}

Error Shutdown(const Policy& p, const Context& ctx) {
  if (!p.Logtail) return {};
  // Written before the uploader is shut down, so that this line can still be part of what is
  // flushed.
  stdlog::Printf("flushing log.");
  return p.Logtail->Shutdown(ctx);
}

}  // namespace wy::logpolicy

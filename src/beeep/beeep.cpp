#include "beeep/beeep.h"

#include <filesystem>

#include "base/fmt.h"
#include "base/stdlog.h"

namespace wy::beeep {

namespace detail {

Notifier::Notifier(std::function<Error(const Note&)> show, std::function<void(const std::string&)> log,
                   size_t maxPending)
    : show_(std::move(show)), log_(std::move(log)), maxPending_(maxPending) {}

Notifier::~Notifier() { worker_.Close(); }

Error Notifier::Post(Note note) {
  {
    std::lock_guard lock(mu_);
    if (pending_ >= maxPending_) {
      log_(Sprintf("beeep: %d notifications waiting, dropped %q", static_cast<int>(pending_), note.title));
      return Error::New("beeep: too many notifications waiting");
    }
    ++pending_;
  }
  worker_.Post([this, note = std::move(note)] {
    if (Error err = show_(note)) log_(Sprintf("beeep: notification %q: %v", note.title, err));
    std::lock_guard lock(mu_);
    --pending_;
  });
  return {};
}

void Notifier::Drain() const { worker_.Drain(); }

namespace {

Notifier& systemNotifier() {
  // Never destroyed: its worker may be showing something when the process ends.
  static auto* n = new Notifier(show, [](const std::string& line) { stdlog::Printf("%s", line); });
  return *n;
}

}  // namespace

void drain() { systemNotifier().Drain(); }

}  // namespace detail

Error Notify(std::string_view title, std::string_view message, std::string_view appIcon) {
  return detail::systemNotifier().Post({std::string(title), std::string(message), std::string(appIcon)});
}

}  // namespace wy::beeep

namespace wy::beeep::detail {

const std::string_view kDefaultAppID =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

std::string appIDFromStartApps(std::string_view output) {
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = trimSpace(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.find("powershell.exe") == std::string_view::npos) continue;
    return std::string(line.substr(line.rfind(' ') + 1));  // the whole line when it has no space
  }
  return std::string(kDefaultAppID);
}

std::string pathAbs(std::string_view path) {
  if (path.empty()) return {};
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  if (ec) return std::string(path);
  auto u8 = abs.u8string();
  return std::string(u8.begin(), u8.end());
}

Error notifyWith(Platform& platform, Probe& probe, std::string_view title, std::string_view message,
                 std::string_view appIcon) {
  std::call_once(probe.once, [&] {
    if (platform.majorVersion() != 10u || platform.toastSupport()) return;
    probe.toast = true;
    auto out = platform.startApps();
    probe.appID = out ? appIDFromStartApps(*out) : std::string(kDefaultAppID);
  });
  if (probe.toast) return platform.toast(probe.appID, title, message, pathAbs(appIcon));
  Error balloonErr = platform.balloon(title, message, appIcon);
  if (!balloonErr) return {};
  Error msgErr = platform.msg(title, message);
  if (!msgErr) return {};
  return Error::New("beeep: " + balloonErr.Message() + "; " + msgErr.Message());
}

}  // namespace wy::beeep::detail

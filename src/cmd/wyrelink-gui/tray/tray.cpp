// The controller: its parts wired together, and the real desktop services.

#include <thread>

#include "base/task.h"
#include "beeep/beeep.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "util/desktop/desktop.h"

namespace wy::gui {

namespace {

class RealTrayDesktop final : public TrayDesktop {
 public:
  Error SetClipboard(std::string_view text) override { return util::desktop::SetClipboardText(text); }
  void Notify(std::string_view title, std::string_view message) override {
    beeep::Notify(title, message, "");
  }
  void OpenBrowser(std::string_view address) override { util::desktop::openBrowser(address); }
  bool AutostartEnabled() override { return launcher::HasLaunched(); }
  bool AskYesNo(std::string_view title, std::string_view message) override {
    return util::desktop::AskYesNo(title, message);
  }
};

}  // namespace

std::unique_ptr<TrayDesktop> NewTrayDesktop() { return std::make_unique<RealTrayDesktop>(); }

trayService::trayService(systray::Tray& tray, const std::optional<ipn::Prefs>& p, TrayDeps deps)
    : desktop_(std::move(deps.desktop)),
      lock_(p),
      devices_(items_, lock_, *desktop_, worker_, deps.logf,
               [this](const std::string& stableID) { actions_.updateExitNodeID(life_, stableID); }),
      view_(tray, items_, lock_, *desktop_, devices_, worker_, deps.clock ? *deps.clock : SystemClock()),
      actions_(tray, items_, lock_, *desktop_, view_, devices_, deps.clock ? *deps.clock : SystemClock(),
               deps.logf) {
  auto [ctx, cancel] = WithCancel(Background());
  life_ = ctx;
  endLife_ = cancel;
}

trayService::~trayService() {
  endLife_();
  worker_.Close();
}

std::unique_ptr<TrayMenu> newTray(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs,
                                  TrayDeps deps) {
  return std::make_unique<trayService>(tray, prefs, std::move(deps));
}

void trayService::Run(const Context& ctx, ReadyChan ready) {
  view_.Build();
  ready.Close();
  view_.updateUI();
  {
    trayLock::held lock(lock_);
    const auto& prefs = lock.prefs();
    if (prefs && !prefs->LoggedOut && prefs->Persist && !prefs->Persist->LoginName.empty()) {
      items_.mLoggedUserMenu->Show();
    }
  }
  std::jthread animation = GoJoinable("tray animation", [this, ctx] { view_.runAnimation(ctx); });
  actions_.clickLoop(ctx);
}

}  // namespace wy::gui

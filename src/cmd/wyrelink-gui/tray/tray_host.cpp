#include "cmd/wyrelink-gui/tray/tray_host.h"

#include "cmd/wyrelink-gui/tray/tray.h"
#include "systray/systray.h"

namespace wy::gui {

namespace {

class systemTrayHost final : public TrayHost {
 public:
  std::unique_ptr<TrayMenu> NewMenu(const std::optional<ipn::Prefs>& prefs,
                                    types::logger::Logf logf) override {
    return newTray(tray_, prefs, TrayDeps{NewTrayDesktop(), std::move(logf)});
  }
  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    tray_.Run(std::move(onReady), std::move(onExit));
  }
  void Quit() override { tray_.Quit(); }

 private:
  systray::Tray tray_{systray::NewNative()};
};

}  // namespace

TrayHost& SystemTrayHost() {
  static auto* host = new systemTrayHost;
  return *host;
}

}  // namespace wy::gui

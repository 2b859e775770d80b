#include "cmd/wyrelink-gui/tray_factory.h"

#include "cmd/wyrelink-gui/tray/tray.h"
#include "systray/systray.h"

namespace wy::gui {

namespace {

class systemTrayHost final : public TrayHost {
 public:
  std::unique_ptr<TrayMenu> NewMenu(const std::optional<ipn::Prefs>& prefs) override {
    return newTray(prefs);
  }
  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    systray::Run(std::move(onReady), std::move(onExit));
  }
  void Quit() override { systray::Quit(); }
};

}  // namespace

TrayHost& SystemTrayHost() {
  static systemTrayHost host;
  return host;
}

}  // namespace wy::gui

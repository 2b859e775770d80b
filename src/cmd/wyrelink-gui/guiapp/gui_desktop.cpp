#include "base/exit.h"
#include "client/wyrelink/local_client.h"
#include "cmd/wyrelink-gui/guiapp/win_application.h"
#include "util/desktop/desktop.h"

namespace wy::gui {

namespace detail {
// Per platform, on the window's thread.
void windowCommand(void* window, WindowCommand cmd);
}  // namespace detail

namespace {

class realGuiDesktop final : public GuiDesktop {
 public:
  explicit realGuiDesktop(uint16_t daemonPort) { client_.Port = daemonPort; }
  void PlainBox(std::string_view title, std::string_view text) override {
    util::desktop::PlainBox(title, text);
  }
  void OpenBrowser(std::string_view address) override { util::desktop::openBrowser(address); }
  std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context& ctx) override {
    return client_.status(ctx, "");
  }
  void Command(void* window, WindowCommand cmd) override { detail::windowCommand(window, cmd); }
  void Exit(int status) override { wy::Exit(status); }

 private:
  client::wyrelink::LocalClient client_;
};

}  // namespace

std::unique_ptr<GuiDesktop> NewRealGuiDesktop(uint16_t daemonPort) {
  return std::make_unique<realGuiDesktop>(daemonPort);
}

}  // namespace wy::gui

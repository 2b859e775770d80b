#pragma once

// The window process (/gui): makes the web view window, loads the embedded
// page, offers it the host functions, feeds it the tray's notifications,
// polls the daemon's status for it, and ends when the window is closed or the
// link to the tray breaks.
//
//   auto app = NewGuiApplication(GuiServices{...});
//   Error err = app->Run(hostApi);  // until the window is closed, or no window

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "cmd/wyrelink-gui/guiapp/status_poller.h"
#include "cmd/wyrelink-gui/webview/view.h"
#include "ipn/masked_prefs.h"
#include "pie/pie.h"

namespace wy::gui {

// What the window process asks of the tray process, one call per method of
// the tray's "appsvc"; every failure is the server's or the link's.
class HostApi {
 public:
  virtual ~HostApi() = default;
  virtual Error start() = 0;
  // The next notification, as the JSON text of the object the page receives.
  virtual std::expected<std::string, Error> watchNotifications() = 0;
  virtual std::expected<gui::GUIControlEvent, Error> watchGUIControlEvent() = 0;
  virtual Error updateAutostartup(bool on) = 0;
  virtual Error editPrefs(const ipn::MaskedPrefs& mp) = 0;
  virtual Error startLogin() = 0;
  virtual Error logout(bool loginDifferent) = 0;
  // Closes the link, and with it this process's standard input and output.
  virtual void close() = 0;
};

// The window commands of the page's window buttons and drag strip.
enum class WindowCommand { kDrag, kMaximize, kMinimize, kRestore, kClose };

// The desktop as the window process uses it.
class GuiDesktop {
 public:
  virtual ~GuiDesktop() = default;
  // A box with the text, an OK button and no icon.
  virtual void PlainBox(std::string_view title, std::string_view text) = 0;
  virtual void OpenBrowser(std::string_view address) = 0;
  virtual std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context& ctx) = 0;
  // Releases the pointer capture and applies cmd to the top-level window.
  virtual void Command(void* window, WindowCommand cmd) = 0;
  // Ends the process with status.
  virtual void Exit(int status) = 0;
};

// The client of the tray's "appsvc" over a link (this process's standard
// input and output in the window process).
std::unique_ptr<HostApi> NewHostApiClient(std::unique_ptr<pie::Client> client);

// The real desktop of the window process, reading the daemon's status on the
// loopback port the tray uses.
std::unique_ptr<GuiDesktop> NewRealGuiDesktop(uint16_t daemonPort);

struct GuiServices {
  // Makes the web view (webview::New by default).
  std::function<std::expected<std::unique_ptr<webview::Interface>, Error>(bool debug)> newWebView;
  GuiDesktop& desktop;
  Clock& clock = SystemClock();
};

class winApplication {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 640;

  winApplication(std::unique_ptr<webview::WebView> window, GuiDesktop& desktop, Clock& clock,
                 std::string endpoint, bool httpMode);
  // Waits for the loops that Run started (the process itself ends first).
  ~winApplication();

  // Opens the page and runs the window until it is closed; fails when the
  // window cannot be made. noWindow then reports the failure while the link
  // to the tray is still open, so the tray sees the window process end only
  // after the report.
  Error Run(HostApi& hostApi, const std::function<void(const Error&)>& noWindow = {});

  const std::string& Endpoint() const { return endpoint_; }
  bool HTTPMode() const { return httpMode_; }

 private:
  friend std::expected<std::unique_ptr<winApplication>, Error> NewGuiApplication(GuiServices services);
  void bindHostFunctions();
  // Starts the link and fetches the first notification (the snapshot) at
  // once; hands notifications to the page from when it asks for them.
  void watchNotifications(const Context& ctx);
  void controlLoop();
  // The link failed: the plain end of the stream shows a box first.
  void linkError(const Error& err);

  std::unique_ptr<webview::WebView> window_;
  GuiDesktop& desktop_;
  Clock& clock_;
  const std::string endpoint_;
  const bool httpMode_;
  // WY_DEBUG_GUI_OPEN_URL: an address opened with the link opener when the
  // page first loads its application (checks on a real Windows that a
  // browser started from the window outlives the tray); UI thread only.
  std::string openOnLoad_;
  HostApi* hostApi_ = nullptr;  // while Run runs
  std::atomic<bool> socketConnected_{false};
  Event pageWatching_;  // the page called appStartWatchNotifications
  std::atomic<std::shared_ptr<const statuPayload>> status_;
  TaskGroup tasks_;
};

// What the user reads when no window can be shown (err is why, for the log):
// what is wrong and what to do about it, in the program's language.
std::string NoWindowText(const Error& err);

// Makes the window application: the loader address (or WYRELINK_DEBUG_GUI_URL),
// the debug flag from WYRELINK_DEBUG_GUI, the window, its size and title, and
// the host functions.
std::expected<std::unique_ptr<winApplication>, Error> NewGuiApplication(GuiServices services);

}  // namespace wy::gui

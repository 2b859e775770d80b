#pragma once

// What the application object and the tray menu controller say to each other:
// requests from the menu travel as TrayEvent records on the controller's queue,
// state flows the other way through the controller's update calls.

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "base/chan.h"
#include "base/context.h"
#include "base/fmt.h"
#include "ipn/masked_prefs.h"
#include "ipn/prefs.h"
#include "ipn/state.h"
#include "types/logger/logger.h"
#include "types/netmap/netmap.h"

namespace wy::gui {

// One request from the menu to the application object; every field false or
// empty unless set.
struct TrayEvent {
  std::shared_ptr<const ipn::MaskedPrefs> MaskedPrefs;  // apply this edit
  bool Login = false;                                   // start an interactive login
  bool OpenGUI = false;                                 // open the window
  bool Autostartup = false;                             // wanted value when AutostartupSet
  bool AutostartupSet = false;
  bool LogoutSet = false;
  bool LoginDifferent = false;
  bool ExitSet = false;

  // %#v: "main.TrayEvent{MaskedPrefs:(*ipn.MaskedPrefs)(nil), Login:false, ...}".
  static constexpr std::string_view kGoType = "main.TrayEvent";
  void Format(FmtState& f, char verb) const;
};

// Closed by the controller once its menu exists; carries nothing.
using ReadyChan = Chan<std::monostate>;

// The tray menu controller as the application object uses it.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;

  // Builds the menu, closes ready, serves clicks until ctx ends.
  virtual void Run(const Context& ctx, ReadyChan ready) = 0;
  // Requests from the menu (capacity 10).
  virtual Chan<TrayEvent> Events() = 0;

  // These update the menu and return at once.
  virtual void SocketConnected(bool connected) = 0;
  virtual void UpdateState(ipn::State state) = 0;
  virtual void SetPrefs(const std::optional<ipn::Prefs>& prefs) = 0;
  virtual void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm) = 0;
  // Refreshes the menu from the preferences and the autostart entry.
  virtual void updateUI() = 0;
};

// The notification area as the application object drives it.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Makes the menu controller with a copy of prefs; it logs to logf.
  virtual std::unique_ptr<TrayMenu> NewMenu(const std::optional<ipn::Prefs>& prefs,
                                            types::logger::Logf logf) = 0;
  // Calls onReady on a task of its own and pumps messages on this thread
  // until Quit; then calls onExit.
  virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  virtual void Quit() = 0;
};

}  // namespace wy::gui

#include "base/fmt.h"
#include "cmd/wyrelink-gui/tray/tray_menu.h"

namespace wy::gui {

void TrayEvent::Format(FmtState& f, char verb) const {
  if (verb == 'v' && f.SharpV()) {
    f.Write(
        Sprintf("main.TrayEvent{MaskedPrefs:%s, Login:%t, OpenGUI:%t, Autostartup:%t, AutostartupSet:%t, "
                "LogoutSet:%t, "
                "LoginDifferent:%t, ExitSet:%t}",
                MaskedPrefs ? Sprintf("(*ipn.MaskedPrefs)(%p)", static_cast<const void*>(MaskedPrefs.get()))
                            : std::string("(*ipn.MaskedPrefs)(nil)"),
                Login, OpenGUI, Autostartup, AutostartupSet, LogoutSet, LoginDifferent, ExitSet));
    return;
  }
  f.Write(Sprintf("{%s %t %t %t %t %t %t %t}", MaskedPrefs ? MaskedPrefs->Pretty() : std::string("<nil>"),
                  Login, OpenGUI, Autostartup, AutostartupSet, LogoutSet, LoginDifferent, ExitSet));
}

}  // namespace wy::gui

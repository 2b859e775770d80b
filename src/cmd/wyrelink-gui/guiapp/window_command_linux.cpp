#include <gtk/gtk.h>

#include "cmd/wyrelink-gui/guiapp/win_application.h"

namespace wy::gui::detail {

void windowCommand(void* window, WindowCommand cmd) {
  GtkWindow* w = static_cast<GtkWindow*>(window);
  if (!w) return;
  switch (cmd) {
    case WindowCommand::kDrag: {
      // A move that follows the pointer while the button is held, as a
      // press in a title bar starts it.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      gdk_seat_ungrab(seat);
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return;
    }
    case WindowCommand::kMaximize:
      gtk_window_maximize(w);
      return;
    case WindowCommand::kMinimize:
      gtk_window_iconify(w);
      return;
    case WindowCommand::kRestore:
      gtk_window_unmaximize(w);
      gtk_window_deiconify(w);
      return;
    case WindowCommand::kClose:
      gtk_window_close(w);
      return;
  }
}

}  // namespace wy::gui::detail

#include "window_focus.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

void present_with_token(GtkWindow* window, const std::optional<std::string>& token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // Shown first: GTK takes an X11 window's startup id off again when it maps the window.
  gtk_widget_show(GTK_WIDGET(window));
  if (token && GDK_IS_WAYLAND_DISPLAY(display)) {
    // The next focus request of the display presents it (xdg_activation_v1.activate). The
    // window's startup id would instead tell the compositor that this start has finished,
    // and the token with it, before the request could use it.
    gdk_wayland_display_set_startup_notification_id(display, token->c_str());
  } else if (token && GDK_IS_X11_DISPLAY(display)) {
    gtk_window_set_startup_id(window, token->c_str());
  }
  gtk_window_present(window);
}

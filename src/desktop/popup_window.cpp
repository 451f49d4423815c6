#include "popup_window.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <unistd.h>

#include "clipboard.hpp"
#include "web_view.hpp"
#include "glib_handles.hpp"
#include "window_placement.hpp"

namespace {

// The window is never closed by the program itself: the window manager's close is the end of
// the run (or hides a popup kept ready), whatever the close hook makes of it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  run_close_hook(data);
  return TRUE;
}

// Clearing to transparent before every redraw is what lets the desktop show wherever the page
// paints nothing; returning FALSE lets the box and the web view draw on top.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

std::uint32_t to_unsigned(int value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

int to_toolkit_size(std::uint32_t value) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<int>(value > kMax ? kMax : value);
}

}  // namespace

void make_see_through(GtkWidget* window) {
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
}

GtkWindow* create_popup_window(GtkApplication* app, CloseHook on_close) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Murmel");
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, 500, 250);
  make_see_through(widget);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
  g_signal_connect_data(widget, "delete-event", G_CALLBACK(on_delete_event),
                        new CloseHook(std::move(on_close)), delete_close_hook, GConnectFlags{});
  gtk_container_add(GTK_CONTAINER(widget), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_show_all(widget);
  return window;
}

PopupWindowOps popup_window_ops(GtkWindow* window, std::function<void(bool)> keep_ready) {
  const auto held = GRef<GtkWindow>::borrow(window);
  return PopupWindowOps{
      .inner_size =
          [held] {
            int width = 0;
            int height = 0;
            gtk_window_get_size(held.get(), &width, &height);
            return WindowSize{to_unsigned(width), to_unsigned(height)};
          },
      .request_inner_size =
          [held](WindowSize size) {
            // GTK takes only positive sizes; a zero dimension would be a warning and no change.
            if (size.width == 0 || size.height == 0) return;
            const int width = to_toolkit_size(size.width);
            const int height = to_toolkit_size(size.height);
            gtk_window_resize(held.get(), width, height);
            keep_beside_pointer(held.get(), width, height);
          },
      .turn_decorations_on =
          [held] {
            gtk_window_set_decorated(held.get(), TRUE);
            release_from_pointer(held.get());
          },
      .put_on_clipboard = [held](const std::string& text) { put_on_clipboard(GTK_WIDGET(held.get()), text); },
      .tell_page = [held](const SaveNotice& notice) { tell_page_about_save(held.get(), notice); },
      .keep_ready = std::move(keep_ready),
  };
}

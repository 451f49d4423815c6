#include "popup_window.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <unistd.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "clipboard.hpp"
#include "glib_handles.hpp"
#include "placement.hpp"

namespace {

// The window is never closed by the program itself: the window manager's close is the end of
// the run, and there is nothing to save or release, so leave before GTK starts destroying.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  _exit(0);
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

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

// The pointer in physical pixels, or nullopt where it cannot be known (Wayland never tells a
// client where the pointer is outside its own surfaces).
std::optional<PhysicalPoint> pointer_position(GtkWindow* window) {
  if (is_wayland(gtk_widget_get_display(GTK_WIDGET(window)))) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (!seat) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  if (!pointer) return std::nullopt;
  double x = 0.0;
  double y = 0.0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  GdkWindow* group = gdk_display_get_default_group(display);
  const int scale = group ? gdk_window_get_scale_factor(group) : 1;
  return PhysicalPoint{x * scale, y * scale};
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

GtkWindow* create_popup_window(GtkApplication* app) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Murmel");
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, 500, 250);
  make_see_through(widget);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  gtk_container_add(GTK_CONTAINER(widget), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_show_all(widget);
  return window;
}

void place_popup_window(GtkWindow* window, const std::optional<LaunchPosition>& position) {
  const PositionRequest physical = position_request(position, pointer_position(window));
  const PositionRequest logical = to_logical(physical, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  gtk_window_move(window, logical.x, logical.y);
}

PopupWindowOps popup_window_ops(GtkWindow* window) {
  const auto held = GRef<GtkWindow>::borrow(window);
  return PopupWindowOps{
      [held] {
        int width = 0;
        int height = 0;
        gtk_window_get_size(held.get(), &width, &height);
        return WindowSize{to_unsigned(width), to_unsigned(height)};
      },
      [held](WindowSize size) {
        // GTK takes only positive sizes; a zero dimension would be a warning and no change.
        if (size.width == 0 || size.height == 0) return;
        gtk_window_resize(held.get(), to_toolkit_size(size.width), to_toolkit_size(size.height));
      },
      [held] { gtk_window_set_decorated(held.get(), TRUE); },
      [held](const std::string& text) { put_on_clipboard(GTK_WIDGET(held.get()), text); },
  };
}

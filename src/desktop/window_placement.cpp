#include "window_placement.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "layer_surface.hpp"
#include "placement.hpp"

namespace {

constexpr const char* kAnchorKey = "murmel-pointer-anchor";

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

int window_scale(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale < 1 ? 1 : scale;
}

// The work area (the monitor less its panels) of the monitor under a physical point.
std::optional<PhysicalRect> work_area_at(GtkWindow* window, PhysicalPoint point, int scale) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, static_cast<int>(point.x / scale),
                                                                   static_cast<int>(point.y / scale))
                                : nullptr;
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return PhysicalRect{static_cast<double>(area.x) * scale, static_cast<double>(area.y) * scale,
                      static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale};
}

PhysicalSize physical_size(int width, int height, int scale) {
  return {static_cast<double>(width) * scale, static_cast<double>(height) * scale};
}

void move_to(GtkWindow* window, PositionRequest physical, int scale) {
  const PositionRequest logical = to_logical(physical, scale);
  gtk_window_move(window, logical.x, logical.y);
}

// What a window opened beside the pointer remembers: the sides it took and where it was last
// put (the program is the only one to move an undecorated window).
struct Placed {
  PointerAnchor anchor;
  PositionRequest position;
};

void delete_placed(gpointer data) { delete static_cast<Placed*>(data); }

// The first configure of the window with a frame around it (the window manager reparented it
// after the decorations came on) brings its frame inside the work area, once.
gboolean on_framed(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (frame.width <= width && frame.height <= height) return FALSE;  // not framed yet
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_framed), nullptr);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!monitor) return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return FALSE;
  const auto rect = [](const GdkRectangle& r) {
    return PhysicalRect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                        static_cast<double>(r.height)};
  };
  const FramePlacement placed = frame_inside(rect(frame), rect(area));
  if (placed.narrower > 0 || placed.shorter > 0) {
    gtk_window_resize(GTK_WINDOW(widget), std::max(1, width - placed.narrower), std::max(1, height - placed.shorter));
  }
  // The window's reference point is its frame's top left corner (north-west gravity).
  if (placed.frame.x != frame.x || placed.frame.y != frame.y)
    gtk_window_move(GTK_WINDOW(widget), placed.frame.x, placed.frame.y);
  return FALSE;
}

}  // namespace

void place_popup_window(GtkWindow* window, const std::optional<LaunchPosition>& given, std::function<void()> then) {
  if (is_layer_popup(window)) {
    place_layer_popup(window, given, std::move(then));
    return;
  }
  const std::optional<PhysicalPoint> pointer = pointer_position(window);
  const int scale = window_scale(window);
  const auto area = pointer && !given ? work_area_at(window, *pointer, scale) : std::nullopt;
  if (!area) {
    move_to(window, position_request(given, pointer), scale);
    if (then) then();
    return;
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const PhysicalSize size = physical_size(width, height, scale);
  const PointerAnchor anchor = choose_pointer_sides(*pointer, size, *area);
  const PositionRequest position = position_beside_pointer(anchor, size, *area);
  g_object_set_data_full(G_OBJECT(window), kAnchorKey, new Placed{anchor, position}, delete_placed);
  move_to(window, position, scale);
  if (then) then();
}

void keep_beside_pointer(GtkWindow* window, int width, int height) {
  if (is_layer_popup(window)) {
    keep_layer_beside_pointer(window, width, height);
    return;
  }
  auto* placed = static_cast<Placed*>(g_object_get_data(G_OBJECT(window), kAnchorKey));
  if (!placed) return;
  const int scale = window_scale(window);
  const auto area = work_area_at(window, placed->anchor.pointer, scale);
  if (!area) return;
  placed->position =
      position_after_resize(placed->anchor, placed->position, physical_size(width, height, scale), *area);
  move_to(window, placed->position, scale);
}

void release_from_pointer(GtkWindow* window) {
  g_object_set_data(G_OBJECT(window), kAnchorKey, nullptr);
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_framed), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_framed), nullptr);
}

#include "layer_surface.hpp"

#include <utility>
#include <vector>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk-layer-shell.h>

#include "layer_placement.hpp"

namespace {

constexpr const char* kLayerKey = "murmel-layer-popup";
constexpr const char* kPoppedOutKey = "murmel-popped-out";

// The pointer enter of a surface mapped under the pointer comes one compositor round after its
// first frame (some 10 ms on sway); a compositor that has no pointer never sends one, and the
// wait is what a start pays then. The first part looks over the usable area only (where the
// popup goes), the rest over the whole output (a panel under the pointer).
constexpr gint64 kUsableProbeUs = 60'000;
constexpr gint64 kOutputProbeUs = 40'000;

// What a layer popup remembers between its placement and its later sizes.
struct LayerState {
  std::optional<PointerAnchor> anchor;  // placed beside the pointer
  LayerPlacement placement;
  PhysicalSize usable{0, 0};
};

void delete_layer_state(gpointer data) { delete static_cast<LayerState*>(data); }

LayerState* state_of(GtkWindow* window) {
  return static_cast<LayerState*>(g_object_get_data(G_OBJECT(window), kLayerKey));
}

// From the compositor's globals, which GDK has already read: gtk_layer_is_supported() would
// warn on standard error wherever the layer shell is missing (weston, Mutter).
bool offers_layer_shell() {
#ifdef GDK_WINDOWING_WAYLAND
  static const bool offered = [] {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display) &&
           gdk_wayland_display_query_registry(display, "zwlr_layer_shell_v1") && gtk_layer_is_supported();
  }();
  return offered;
#else
  return false;
#endif
}

void apply(GtkWindow* window, const LayerPlacement& placement) {
  const bool anchored = placement.origin != LayerPlacement::Origin::Centre;
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, anchored);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, anchored);
  gtk_layer_set_exclusive_zone(window, placement.origin == LayerPlacement::Origin::Output ? -1 : 0);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, anchored ? placement.margins.x : 0);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, anchored ? placement.margins.y : 0);
  // The new state reaches the compositor with the surface's next commit, which a window whose
  // content has not changed would not make.
  gtk_widget_queue_draw(GTK_WIDGET(window));
}

// Changing the output remaps the surface, so it is asked only when it changes and the display
// has more than one to choose from.
void set_output(GtkWindow* window, GdkMonitor* monitor) {
  if (gdk_display_get_n_monitors(gtk_widget_get_display(GTK_WIDGET(window))) < 2) return;
  if (gtk_layer_get_monitor(window) != monitor) gtk_layer_set_monitor(window, monitor);
}

PhysicalSize size_of(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

PhysicalRect logical_rect(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// --- the pointer probe ----------------------------------------------------------------------

// A transparent, input-taking layer surface over the usable area (or the whole output) of the
// output the compositor chooses, in the overlay layer, that never takes the keyboard.
struct Probe {
  GtkWidget* window = nullptr;
  std::optional<PhysicalPoint> pointer;
  std::optional<PhysicalSize> size;
  bool expired = false;
};

gboolean on_probe_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

gboolean on_probe_enter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (!probe->pointer) probe->pointer = PhysicalPoint{event->x, event->y};
  return TRUE;
}

gboolean on_probe_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (!probe->pointer) probe->pointer = PhysicalPoint{event->x, event->y};
  return TRUE;
}

gboolean on_probe_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  static_cast<Probe*>(data)->size = PhysicalSize{static_cast<double>(event->width), static_cast<double>(event->height)};
  return FALSE;
}

gboolean on_probe_expired(gpointer data) {
  static_cast<Probe*>(data)->expired = true;
  return G_SOURCE_REMOVE;
}

// Runs the loop until the probe has the pointer or `wait_us` has passed. The probe's window
// is left mapped (and its monitor known) for the caller, who destroys it.
void run_probe(Probe& probe, bool whole_output, GdkMonitor* monitor, gint64 wait_us) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  probe.window = GTK_WIDGET(window);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "murmel-pointer");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  for (GtkLayerShellEdge edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                                 GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, TRUE);
  }
  gtk_layer_set_exclusive_zone(window, whole_output ? -1 : 0);
  if (monitor) gtk_layer_set_monitor(window, monitor);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(probe.window))) {
    gtk_widget_set_visual(probe.window, visual);
  }
  gtk_widget_set_app_paintable(probe.window, TRUE);
  gtk_widget_add_events(probe.window, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(probe.window, "draw", G_CALLBACK(on_probe_draw), nullptr);
  g_signal_connect(probe.window, "enter-notify-event", G_CALLBACK(on_probe_enter), &probe);
  g_signal_connect(probe.window, "motion-notify-event", G_CALLBACK(on_probe_motion), &probe);
  g_signal_connect(probe.window, "configure-event", G_CALLBACK(on_probe_configure), &probe);
  gtk_widget_show(probe.window);

  probe.expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(wait_us / 1000), on_probe_expired, &probe);
  while (!probe.pointer && !probe.expired) g_main_context_iteration(nullptr, TRUE);
  if (!probe.expired) g_source_remove(timer);
}

GdkMonitor* monitor_of(GtkWidget* widget) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  return gdk_window ? gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window) : nullptr;
}

// Where the pointer is in the usable area, the usable area's size, and the output the probe
// found them on; nullopt without a pointer over the output within the wait.
struct PointerFound {
  PhysicalPoint pointer;
  PhysicalSize usable;
  GdkMonitor* monitor;
};

std::optional<PointerFound> find_pointer() {
  Probe usable;
  run_probe(usable, false, nullptr, kUsableProbeUs);
  GdkMonitor* monitor = monitor_of(usable.window);
  std::optional<PointerFound> found;
  if (usable.pointer && usable.size) found = PointerFound{*usable.pointer, *usable.size, monitor};
  if (!found && usable.size) {
    Probe output;
    run_probe(output, true, monitor, kOutputProbeUs);
    if (output.pointer && output.size) {
      found = PointerFound{pointer_in_usable_area(*output.pointer, *output.size, *usable.size), *usable.size,
                           monitor};
    }
    gtk_widget_destroy(output.window);
  }
  gtk_widget_destroy(usable.window);
  return found;
}

// The output that holds a given position (physical pixels in the desktop's layout), and the
// position in logical pixels.
std::optional<std::pair<GdkMonitor*, PositionRequest>> output_for(GdkDisplay* display, PositionRequest physical) {
  std::vector<PhysicalRect> rects;
  std::vector<GdkMonitor*> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const PhysicalRect r = logical_rect(monitor);
    const double scale = static_cast<double>(gdk_monitor_get_scale_factor(monitor));
    rects.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    monitors.push_back(monitor);
  }
  const auto index = output_at({static_cast<double>(physical.x), static_cast<double>(physical.y)}, rects.data(),
                               rects.size());
  if (!index) return std::nullopt;
  GdkMonitor* monitor = monitors[*index];
  return std::make_pair(monitor, to_logical(physical, gdk_monitor_get_scale_factor(monitor)));
}

}  // namespace

bool make_layer_popup(GtkWindow* window) {
  if (!offers_layer_shell()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "murmel");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  // On demand: the compositor gives the popup the keyboard when it is shown, as it does a new
  // window, and takes it away when the person clicks elsewhere; exclusive would keep every
  // other window from being typed into while the popup shows. The layer shell before version
  // 4 has no such mode (KWin 5.27), and there exclusive is the one that lets typing reach it.
  gtk_layer_set_keyboard_mode(window, gtk_layer_get_protocol_version() >= 4 ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                                           : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  g_object_set_data_full(G_OBJECT(window), kLayerKey, new LayerState{}, delete_layer_state);
  apply(window, LayerPlacement{});
  return true;
}

bool is_layer_popup(GtkWindow* window) { return state_of(window) != nullptr; }

void place_layer_popup(GtkWindow* window, const std::optional<LaunchPosition>& position) {
  LayerState* state = state_of(window);
  if (!state) return;
  state->anchor.reset();
  if (position) {
    if (auto found = output_for(gtk_widget_get_display(GTK_WIDGET(window)), position_request(position, std::nullopt))) {
      set_output(window, found->first);
      state->placement = layer_at_position(found->second, logical_rect(found->first));
      apply(window, state->placement);
      return;
    }
  }
  const std::optional<PointerFound> found = find_pointer();
  if (!found) {
    set_output(window, nullptr);
    state->placement = LayerPlacement{};
    apply(window, state->placement);
    return;
  }
  set_output(window, found->monitor);
  const LayerBesidePointer placed = layer_beside_pointer(found->pointer, size_of(window), found->usable);
  state->anchor = placed.anchor;
  state->placement = placed.placement;
  state->usable = found->usable;
  apply(window, state->placement);
}

void keep_layer_beside_pointer(GtkWindow* window, int width, int height) {
  LayerState* state = state_of(window);
  if (!state || !state->anchor) return;
  const PhysicalSize size{static_cast<double>(width), static_cast<double>(height)};
  state->placement = layer_after_resize(*state->anchor, state->placement, size, state->usable);
  apply(window, state->placement);
}

void pop_out_layer_popup(GtkWindow* window, GtkWindow* toplevel) {
  if (!is_layer_popup(window) || g_object_get_data(G_OBJECT(window), kPoppedOutKey)) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // The box (and the web view in it) keeps a reference of ours while it has no parent.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content) {
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_container_add(GTK_CONTAINER(toplevel), content);
    g_object_unref(content);
  }
  g_object_set_data(G_OBJECT(window), kPoppedOutKey, toplevel);
  gtk_widget_hide(GTK_WIDGET(window));
  gtk_window_resize(toplevel, width > 0 ? width : 1, height > 0 ? height : 1);
  gtk_widget_show_all(GTK_WIDGET(toplevel));
  gtk_window_present(toplevel);
}

GtkWindow* shown_popup_window(GtkWindow* window) {
  auto* toplevel = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(window), kPoppedOutKey));
  return toplevel ? toplevel : window;
}

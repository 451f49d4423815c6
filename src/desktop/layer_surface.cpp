#include "layer_surface.hpp"

#include <functional>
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
// first frame (4 ms on sway 1.7, 8 ms on KWin 5.27); a compositor that has no pointer never
// sends one, and the wait is what a start pays then. The first part looks over the usable area only (where the
// popup goes), the rest over the whole output (a panel under the pointer).
// Each share counts from the probe's first configure, since a start's loop may be busy for
// longer than that before it first runs (building the web view); a compositor that never
// configures a probe is given up on after kSearchGuardMs.
constexpr guint kUsableProbeMs = 60;
constexpr guint kOutputProbeMs = 40;
constexpr guint kSearchGuardMs = 1000;

struct PointerSearch;
void end_search(PointerSearch* search);

// What a layer popup remembers between its placement and its later sizes.
struct LayerState {
  std::optional<PointerAnchor> anchor;  // placed beside the pointer
  LayerPlacement placement;
  PhysicalSize usable{0, 0};
  PointerSearch* search = nullptr;  // while the pointer is looked for
};

void delete_layer_state(gpointer data) {
  auto* state = static_cast<LayerState*>(data);
  if (state->search) end_search(state->search);
  delete state;
}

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

// --- the pointer search -----------------------------------------------------------------------

// Where the pointer is in the usable area, the usable area's size, and the output the probe
// found them on.
struct PointerFound {
  PhysicalPoint pointer;
  PhysicalSize usable;
  GdkMonitor* monitor;
};

// A transparent, input-taking layer surface over the usable area (or the whole output) of an
// output, in the overlay layer, that never takes the keyboard.
struct Probe {
  PointerSearch* search = nullptr;
  GtkWidget* window = nullptr;
  std::optional<PhysicalPoint> pointer;
  std::optional<PhysicalSize> size;
};

// One search, from the usable area's probe to the whole output's, each for its share of the
// wait; it ends when a probe is entered or the wait is over, and then places the popup.
struct PointerSearch {
  GtkWindow* popup = nullptr;
  std::function<void()> then;
  Probe usable;
  Probe output;
  guint timer = 0;  // the share of the probe that is configured
  guint guard = 0;
};

void finish_search(PointerSearch* search);

gboolean on_probe_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

void found_at(Probe* probe, double x, double y) {
  if (probe->pointer) return;
  probe->pointer = PhysicalPoint{x, y};
  finish_search(probe->search);
}

gboolean on_probe_enter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  found_at(static_cast<Probe*>(data), event->x, event->y);
  return TRUE;
}

gboolean on_probe_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  found_at(static_cast<Probe*>(data), event->x, event->y);
  return TRUE;
}

gboolean on_search_timer(gpointer data);

gboolean on_probe_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const bool first = !probe->size;
  probe->size = PhysicalSize{static_cast<double>(event->width), static_cast<double>(event->height)};
  PointerSearch* search = probe->search;
  if (first && search->timer == 0) {
    const guint share = probe == &search->usable ? kUsableProbeMs : kOutputProbeMs;
    search->timer = g_timeout_add(share, on_search_timer, search);
  }
  return FALSE;
}

void open_probe(Probe& probe, bool whole_output, GdkMonitor* monitor) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  probe.window = GTK_WIDGET(window);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "murmel-pointer");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  for (GtkLayerShellEdge edge :
       {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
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
}

void close_probe(Probe& probe) {
  if (!probe.window) return;
  g_signal_handlers_disconnect_matched(probe.window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &probe);
  gtk_widget_destroy(probe.window);
  probe.window = nullptr;
}

GdkMonitor* monitor_of(GtkWidget* widget) {
  GdkWindow* gdk_window = widget ? gtk_widget_get_window(widget) : nullptr;
  return gdk_window ? gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window) : nullptr;
}

std::optional<PointerFound> result_of(const PointerSearch& search) {
  const Probe& usable = search.usable;
  const Probe& output = search.output;
  if (!usable.size) return std::nullopt;
  GdkMonitor* monitor = monitor_of(usable.window);
  if (usable.pointer) return PointerFound{*usable.pointer, *usable.size, monitor};
  if (output.pointer && output.size) {
    return PointerFound{pointer_in_usable_area(*output.pointer, *output.size, *usable.size), *usable.size, monitor};
  }
  return std::nullopt;
}

// Beside the pointer found, or centred without one.
void place_found(GtkWindow* window, LayerState& state, const std::optional<PointerFound>& found) {
  if (!found) {
    set_output(window, nullptr);
    state.placement = LayerPlacement{};
    apply(window, state.placement);
    return;
  }
  set_output(window, found->monitor);
  const LayerBesidePointer placed = layer_beside_pointer(found->pointer, size_of(window), found->usable);
  state.anchor = placed.anchor;
  state.placement = placed.placement;
  state.usable = found->usable;
  apply(window, state.placement);
}

// Ends the search's probes and timer and frees it; its popup's state no longer points to it.
void end_search(PointerSearch* search) {
  if (search->timer != 0) g_source_remove(search->timer);
  if (search->guard != 0) g_source_remove(search->guard);
  close_probe(search->usable);
  close_probe(search->output);
  if (LayerState* state = state_of(search->popup); state && state->search == search) state->search = nullptr;
  delete search;
}

void finish_search(PointerSearch* search) {
  const std::optional<PointerFound> found = result_of(*search);
  GtkWindow* popup = search->popup;
  std::function<void()> then = std::move(search->then);
  end_search(search);
  if (LayerState* state = state_of(popup)) place_found(popup, *state, found);
  if (then) then();
}

gboolean on_search_timer(gpointer data) {
  auto* search = static_cast<PointerSearch*>(data);
  search->timer = 0;  // ends with this return
  // The usable area's share is over: a pointer on a panel is found over the whole output.
  if (!search->output.window && search->usable.size) {
    open_probe(search->output, true, monitor_of(search->usable.window));
    return G_SOURCE_REMOVE;
  }
  finish_search(search);
  return G_SOURCE_REMOVE;
}

gboolean on_search_guard(gpointer data) {
  auto* search = static_cast<PointerSearch*>(data);
  search->guard = 0;  // ends with this return
  finish_search(search);
  return G_SOURCE_REMOVE;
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
  const auto index =
      output_at({static_cast<double>(physical.x), static_cast<double>(physical.y)}, rects.data(), rects.size());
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

void place_layer_popup(GtkWindow* window, const std::optional<LaunchPosition>& position, std::function<void()> then) {
  LayerState* state = state_of(window);
  if (!state) {
    if (then) then();
    return;
  }
  // A later placement overtakes one still looking for the pointer.
  if (state->search) end_search(state->search);
  state->anchor.reset();
  if (position) {
    if (auto found = output_for(gtk_widget_get_display(GTK_WIDGET(window)), position_request(position, std::nullopt))) {
      set_output(window, found->first);
      state->placement = layer_at_position(found->second, logical_rect(found->first));
      apply(window, state->placement);
      if (then) then();
      return;
    }
  }
  auto* search = new PointerSearch{window, std::move(then), {}, {}, 0, 0};
  search->usable.search = search;
  search->output.search = search;
  state->search = search;
  open_probe(search->usable, false, nullptr);
  search->guard = g_timeout_add(kSearchGuardMs, on_search_guard, search);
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

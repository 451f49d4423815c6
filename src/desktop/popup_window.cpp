#include "popup_window.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "c_handle.hpp"
#include "clipboard.hpp"
#include "glib_handles.hpp"
#include "keyring.hpp"
#include "layer_surface.hpp"
#include "pasted_files.hpp"
#include "web_view.hpp"
#include "window_placement.hpp"

namespace {

// The window is never closed by the program itself: the window manager's close is the end of
// the run (or hides a popup kept ready), whatever the close hook makes of it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  run_close_hook(data);
  return TRUE;
}

// Where the popup window keeps its close hook, for the toplevel a layer popup pops out into.
constexpr const char* kCloseHookKey = "murmel-close-hook";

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

using CairoRegion = CHandle<cairo_region_t, cairo_region_destroy>;

// The window takes the pointer only over the page's card, from its top edge down to `height`
// logical pixels, so that clicks on the see-through part below reach what is behind it; with
// no height the whole window takes them again. The rectangle is as wide as any window can be
// (X11 sizes are 16-bit); GTK keeps the shape across hiding and showing the window.
void take_input_above(GtkWidget* window, std::optional<std::uint32_t> height) {
  if (!height) {
    gtk_widget_input_shape_combine_region(window, nullptr);
    return;
  }
  constexpr std::uint32_t kWidest = 32767;
  const cairo_rectangle_int_t card{0, 0, static_cast<int>(kWidest),
                                   static_cast<int>(*height > kWidest ? kWidest : *height)};
  const CairoRegion region(cairo_region_create_rectangle(&card));
  gtk_widget_input_shape_combine_region(window, region.get());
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

namespace {

// The window of either kind: the popup, and the toplevel a layer popup pops out into.
GtkWindow* new_popup_window(GtkApplication* app, int width, int height, bool decorated, const CloseHook& on_close) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Murmel");
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, width, height);
  make_see_through(widget);
  gtk_window_set_decorated(window, decorated);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
  g_signal_connect_data(widget, "delete-event", G_CALLBACK(on_delete_event), new CloseHook(on_close), delete_close_hook,
                        GConnectFlags{});
  g_object_set_data_full(G_OBJECT(widget), kCloseHookKey, new CloseHook(on_close),
                         [](gpointer hook) { delete static_cast<CloseHook*>(hook); });
  return window;
}

// A layer popup becomes a new decorated toplevel holding its content; any other window is
// decorated where it stands.
void pop_out(GtkWindow* window) {
  if (!is_layer_popup(window)) {
    gtk_window_set_decorated(window, TRUE);
    release_from_pointer(window);
    return;
  }
  if (shown_popup_window(window) != window) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const auto* on_close = static_cast<const CloseHook*>(g_object_get_data(G_OBJECT(window), kCloseHookKey));
  GtkWindow* toplevel = new_popup_window(gtk_window_get_application(window), width, height, true, *on_close);
  pop_out_layer_popup(window, toplevel);
  if (WebKitWebView* view = web_view_of(toplevel)) gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace

GtkWindow* create_popup_window(GtkApplication* app, CloseHook on_close) {
  GtkWindow* window = new_popup_window(app, 500, 250, false, on_close);
  // Before it is realized: a layer surface is one from the start. Its size is its content's
  // request (the compositor is asked for that), not the window's.
  if (make_layer_popup(window)) gtk_widget_set_size_request(GTK_WIDGET(window), 500, 250);
  gtk_container_add(GTK_CONTAINER(window), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_show_all(GTK_WIDGET(window));
  return window;
}

PopupWindowOps popup_window_ops(GtkWindow* window, std::function<void(bool)> keep_ready,
                                std::function<void(bool)> offer_selection) {
  const auto held = GRef<GtkWindow>::borrow(window);
  // A layer popup that popped out shows in another window from then on.
  return PopupWindowOps{
      .inner_size =
          [held] {
            int width = 0;
            int height = 0;
            gtk_window_get_size(shown_popup_window(held.get()), &width, &height);
            return WindowSize{to_unsigned(width), to_unsigned(height)};
          },
      .request_inner_size =
          [held](WindowSize size) {
            // GTK takes only positive sizes; a zero dimension would be a warning and no change.
            if (size.width == 0 || size.height == 0) return;
            const int width = to_toolkit_size(size.width);
            const int height = to_toolkit_size(size.height);
            GtkWindow* shown = shown_popup_window(held.get());
            if (is_layer_popup(shown)) gtk_widget_set_size_request(GTK_WIDGET(shown), width, height);
            gtk_window_resize(shown, width, height);
            keep_beside_pointer(shown, width, height);
          },
      .turn_decorations_on = [held] { pop_out(held.get()); },
      .put_on_clipboard =
          [held](const std::string& text) { put_on_clipboard(GTK_WIDGET(shown_popup_window(held.get())), text); },
      .tell_page = [held](const SaveNotice& notice) { tell_page_about_save(shown_popup_window(held.get()), notice); },
      .keep_ready = std::move(keep_ready),
      .keep_key =
          [held](const std::string& key) {
            keep_key_in_keyring(key,
                                [held](const KeyringNotice& notice) { tell_page_about_keyring(held.get(), notice); });
          },
      .forget_key =
          [held] {
            forget_kept_key([held](const KeyringNotice& notice) { tell_page_about_keyring(held.get(), notice); });
          },
      .take_input_above =
          [held](std::optional<std::uint32_t> height) { take_input_above(GTK_WIDGET(held.get()), height); },
      .read_pasted_files =
          [held](std::uint32_t request) {
            request_clipboard_uris(GTK_WIDGET(held.get()), [held, request](std::vector<std::string> uris) {
              const std::size_t count = read_pasted_files(uris, [&](const PastedFile& file) {
                tell_page_about_pasted_file(shown_popup_window(held.get()), request, file);
              });
              tell_page_pasted_files_end(shown_popup_window(held.get()), request, count);
            });
          },
      .want_recording = [held](bool wanted) { want_recording(shown_popup_window(held.get()), wanted); },
      .offer_selection = std::move(offer_selection),
  };
}

#include "selection.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "c_handle.hpp"
#include "glib_handles.hpp"
#include "layer_surface.hpp"
#include "selection_text.hpp"
#include "web_view.hpp"

namespace {

struct SelectionRead {
  GRef<GtkWindow> window;
  std::function<void()> ready;
  gint64 asked_at = 0;          // monotonic, microseconds
  guint wait = 0;               // the source that calls ready at kSelectionWaitMs
  bool again_on_focus = false;  // Wayland: read once more when the keyboard comes
};
using ReadHandle = std::shared_ptr<SelectionRead>;

void call_ready(SelectionRead& read) {
  if (read.wait != 0) g_source_remove(read.wait);
  read.wait = 0;
  if (auto ready = std::exchange(read.ready, {})) ready();
}

gint64 ms_since_asked(const SelectionRead& read) { return (g_get_monotonic_time() - read.asked_at) / 1000; }

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

void ask_for_targets(const ReadHandle& read);

// The kinds of data a selection's owner offers, for a line that says why none is text; the
// names every owner answers (TARGETS and the like) left out, and a long list cut.
std::string kinds_of(const GdkAtom* atoms, gint count) {
  constexpr std::string_view kEveryOwners[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};
  constexpr int kNamedAtMost = 4;
  std::string kinds;
  int named = 0;
  for (gint i = 0; i < count; ++i) {
    const CHandle<gchar, g_free> name{gdk_atom_name(atoms[i])};
    if (!name || std::find(std::begin(kEveryOwners), std::end(kEveryOwners), name.get()) != std::end(kEveryOwners))
      continue;
    if (named == kNamedAtMost) return kinds + ", …";
    kinds += (named++ == 0 ? "" : ", ") + std::string(name.get());
  }
  return kinds.empty() ? "nothing but its list of kinds" : kinds;
}

// Once, the first time the window takes the keyboard after a read that found nothing.
gboolean on_focus_for_selection(GtkWidget* widget, GdkEvent*, gpointer data) {
  try {
    const ReadHandle read = *static_cast<ReadHandle*>(data);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_focus_for_selection), data);
    if (ms_since_asked(*read) <= kSelectionLateMs) ask_for_targets(read);
  } catch (...) {
    // Nothing is offered this time.
  }
  return FALSE;
}

void delete_read_handle(gpointer data, GClosure*) { delete static_cast<ReadHandle*>(data); }

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  const std::unique_ptr<ReadHandle> held(static_cast<ReadHandle*>(data));
  SelectionRead& read = **held;
  try {
    const gint64 after = ms_since_asked(read);
    std::string why;
    // Asked for only when the owner offered text: none means its bytes were no text GTK could
    // read (GTK converts what it gets to UTF-8, and gives up on what does not convert).
    if (!text) why = "its text could not be read as text";
    const std::optional<std::string> offered = text ? selection_for_page(text, why) : std::nullopt;
    if (text && after > kSelectionLateMs) {
      std::fprintf(stderr, "murmel: the selected text came %lld ms after the popup opened, too late: not offered\n",
                   static_cast<long long>(after));
    } else if (!offered) {
      std::fprintf(stderr, "murmel: the selection is not offered: %s\n", why.c_str());
    } else if (!offered->empty()) {
      tell_page_about_selection(shown_popup_window(read.window.get()), *offered);
    }
  } catch (...) {
    // The popup opens without the offer.
  }
  call_ready(read);
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<ReadHandle> held(static_cast<ReadHandle*>(data));
  SelectionRead& read = **held;
  try {
    if (count <= 0 || !atoms) {
      // No selection, or (on Wayland) none this client has heard of yet.
      if (std::exchange(read.again_on_focus, false)) {
        g_signal_connect_data(read.window.get(), "focus-in-event", G_CALLBACK(on_focus_for_selection),
                              new ReadHandle(*held), delete_read_handle, GConnectFlags{});
      }
      call_ready(read);
      return;
    }
    if (!gtk_targets_include_text(atoms, count)) {
      std::fprintf(stderr, "murmel: the selection is not offered: it holds no text (%s)\n",
                   kinds_of(atoms, count).c_str());
      call_ready(read);
      return;
    }
    gtk_clipboard_request_text(clipboard, on_text, held.release());
  } catch (...) {
    call_ready(read);
  }
}

void ask_for_targets(const ReadHandle& read) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(read->window.get()), GDK_SELECTION_PRIMARY);
  gtk_clipboard_request_targets(clipboard, on_targets, new ReadHandle(read));
}

}  // namespace

void offer_primary_selection(GtkWindow* window, std::function<void()> ready) {
  auto read = std::make_shared<SelectionRead>();
  read->window = GRef<GtkWindow>::borrow(window);
  read->ready = std::move(ready);
  read->asked_at = g_get_monotonic_time();
  read->again_on_focus = on_wayland(window);
  if (read->ready) {
    read->wait = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSelectionWaitMs,
        [](gpointer data) -> gboolean {
          SelectionRead& waited = **static_cast<ReadHandle*>(data);
          waited.wait = 0;  // ends with this return
          try {
            call_ready(waited);
          } catch (...) {
            // The popup stays as it was; nothing crosses the loop.
          }
          return G_SOURCE_REMOVE;
        },
        new ReadHandle(read), [](gpointer data) { delete static_cast<ReadHandle*>(data); });
  }
  ask_for_targets(read);
}

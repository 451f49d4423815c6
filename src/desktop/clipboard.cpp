#include "clipboard.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "c_handle.hpp"

namespace {

void give_clipboard_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto& text = *static_cast<const std::string*>(data);
  const GdkAtom target = gtk_selection_data_get_target(selection);
  const CHandle<gchar, g_free> name{gdk_atom_name(target)};
  const std::string_view target_name = name ? name.get() : "";
  // The UTF-8 targets carry the bytes with their length, NUL characters and all; the older
  // text targets are converted by GTK, which ends them at the first NUL.
  if (target_name == "UTF8_STRING" || target_name == "text/plain;charset=utf-8") {
    gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
  }
}

void forget_clipboard_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

using UrisReceiver = std::function<void(std::vector<std::string>)>;

// `uris` belong to GTK (freed after this returns).
void on_clipboard_uris(GtkClipboard*, gchar** uris, gpointer data) {
  const std::unique_ptr<UrisReceiver> got{static_cast<UrisReceiver*>(data)};
  std::vector<std::string> list;
  for (gchar** uri = uris; uri && *uri; ++uri) list.emplace_back(*uri);
  try {
    (*got)(std::move(list));
  } catch (...) {
    // The paste is not answered; the page's field goes on as before.
  }
}

}  // namespace

void put_on_clipboard(GtkWidget* widget, const std::string& text) {
  // The toggle ends the popup with SIGKILL, and a selection dies with the process that owns
  // it: the clipboard manager takes a copy at once.
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  const CHandle<GtkTargetList, gtk_target_list_unref> list{gtk_target_list_new(nullptr, 0)};
  gtk_target_list_add_text_targets(list.get(), 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list.get(), &count);
  // The page's messages are at most 10 MiB, far below what a gint counts. The copy is the
  // clipboard's until it is taken over (forget_clipboard_text).
  auto* held = new std::string(text);
  if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give_clipboard_text,
                                   forget_clipboard_text, held)) {
    delete held;
  }
  gtk_target_table_free(targets, count);
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

void request_clipboard_uris(GtkWidget* widget, std::function<void(std::vector<std::string>)> got) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);  // not ours to free
  gtk_clipboard_request_uris(clipboard, on_clipboard_uris, new UrisReceiver(std::move(got)));
}

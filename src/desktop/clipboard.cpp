#include "clipboard.hpp"

void put_on_clipboard(GtkWidget* widget, const std::string& text) {
  // The toggle ends the popup with SIGKILL, and a selection dies with the process that owns
  // it: the clipboard manager takes a copy at once.
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  // The page's messages are at most 10 MiB, far below what a gint counts.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

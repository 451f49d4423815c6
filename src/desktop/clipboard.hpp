// The desktop clipboard (GTK 3).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

// Owns the desktop clipboard of `widget`'s display with `text` (all its bytes, NUL characters
// included, on the UTF-8 targets) and hands it on to the
// clipboard manager, where there is one, before it returns, so the text outlives the process.
// Without a manager it returns at once; with one it waits for it inside a nested loop.
void put_on_clipboard(GtkWidget* widget, const std::string& text);

// Asks the desktop clipboard of `widget`'s display for the addresses it holds (text/uri-list,
// what a file manager puts there when files are copied); `got` is called from the loop with
// them, or with none when the clipboard holds no such list. Nothing `got` throws gets out.
void request_clipboard_uris(GtkWidget* widget, std::function<void(std::vector<std::string>)> got);

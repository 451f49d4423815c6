// The desktop clipboard (GTK 3).
#pragma once

#include <string>

#include <gtk/gtk.h>

// Owns the desktop clipboard of `widget`'s display with `text` (all its bytes, NUL characters
// included, on the UTF-8 targets) and hands it on to the
// clipboard manager, where there is one, before it returns, so the text outlives the process.
// Without a manager it returns at once; with one it waits for it inside a nested loop.
void put_on_clipboard(GtkWidget* widget, const std::string& text);

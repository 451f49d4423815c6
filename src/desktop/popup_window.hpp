// The see-through popup window and its placement (GTK 3).
#pragma once

#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "launch_arguments.hpp"
#include "page_messages.hpp"
#include "web_view.hpp"

// Lets the desktop show through wherever the window's children paint nothing: an RGBA visual
// where the screen has one, and the window cleared to transparent before every redraw.
void make_see_through(GtkWidget* window);

// The popup window: "Murmel", 500 by 250, see-through, undecorated, shown with an empty
// vertical box as its only child; a layer surface where the Wayland compositor offers the
// layer shell (layer_surface.hpp), else a toplevel. The window manager's close request calls
// `on_close` (so does the toplevel's that a layer popup pops out into), and the window is never
// destroyed by it: `on_close` ends the process or hides the window.
GtkWindow* create_popup_window(GtkApplication* app, CloseHook on_close);

// Resize and decorations requests on the window (a window beside the pointer stays in the work
// area at every size; once decorated it is left where it is; a layer popup is decorated by
// moving its content into a new toplevel, which every request goes to from then on), the
// desktop clipboard and the page's notices of its saves (tell_page_about_save), for page messages;
// the page's keepReady flag goes to `keep_ready` (may be empty). Holds its own reference to the
// window. Sizes above INT32_MAX are asked for as INT32_MAX; a
// size with a zero dimension is no request at all (GTK takes only positive sizes).
PopupWindowOps popup_window_ops(GtkWindow* window, std::function<void(bool)> keep_ready,
                                std::function<void(bool)> offer_selection = {});

// The popup as a layer surface, on Wayland compositors that offer the layer shell
// (zwlr_layer_shell_v1: wlroots compositors such as sway, KWin): no compositor tiles or centres
// a layer surface, so it stands where the program puts it. Elsewhere (X11, GNOME's Mutter,
// weston) the popup stays a toplevel and nothing here applies.
#pragma once

#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "launch_arguments.hpp"

// Makes `window`, not yet realized, a layer surface in the top layer that takes the keyboard
// when it is shown, when the display is Wayland and its compositor offers the layer shell
// (asked once, at the first call). Returns whether it did; otherwise the window is untouched.
bool make_layer_popup(GtkWindow* window);

// Whether make_layer_popup made `window` a layer surface.
bool is_layer_popup(GtkWindow* window);

// Places a layer popup, then calls `then` (when given): at the position the launch arguments
// give (left edge X - 330, top Y, exact, on the output that holds it), at once; else beside the
// pointer inside the usable area of the output it is on, found with a transparent surface over
// that output whose pointer enter tells where the pointer is, once that is known (the loop runs
// on meanwhile); else, with no pointer over it within 100 ms of its showing, centred by the
// compositor on the output it chooses (the one with the focus); a compositor that never shows
// the surface is given up on after a second, with the popup centred. A later placement of the same popup overtakes
// one still looking, whose `then` is then never called.
void place_layer_popup(GtkWindow* window, const std::optional<LaunchPosition>& position,
                       std::function<void()> then = {});

// After a size request of width by height (logical pixels): a layer popup placed beside the
// pointer keeps the edge that faces the pointer and stays inside the usable area. Does nothing
// for one placed otherwise.
void keep_layer_beside_pointer(GtkWindow* window, int width, int height);

// Pop-out: a layer surface cannot become a toplevel again, so the popup's content moves into
// `toplevel` (a new, decorated window), which is shown at the popup's size, and the layer
// popup is hidden for good. From then on shown_popup_window(window) is `toplevel`. Does
// nothing for a window that is no layer popup or was popped out already.
void pop_out_layer_popup(GtkWindow* window, GtkWindow* toplevel);

// The window that shows the popup now: the toplevel it was popped out into, else itself.
GtkWindow* shown_popup_window(GtkWindow* window);

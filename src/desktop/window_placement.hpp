// Where the popup window stands on the screen: opened beside the pointer inside the work area
// of the monitor under it (or exactly where the position arguments say), and kept there as
// the page changes its size.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "launch_arguments.hpp"

// Queues the move to the position the launch arguments give, or beside the pointer inside the
// work area of the monitor under it. In the pointer form the window remembers the sides it
// took, for keep_beside_pointer. Without a known pointer (a Wayland toplevel, no pointer
// device) it asks for 100 pixels right of (0, 0), as the compositor places the window anyway.
// Then calls `then` (when given), at once; a layer popup is placed by place_layer_popup, which
// may call it up to 100 ms later, from the loop, or never when a later placement overtakes it.
void place_popup_window(GtkWindow* window, const std::optional<LaunchPosition>& position,
                        std::function<void()> then = {});

// After a size request of width by height (logical pixels): a window opened beside the pointer
// keeps the edge that faces the pointer and moves as little as needed for the new size to stay
// inside the work area. Does nothing for a window placed by the position arguments or no longer held.
void keep_beside_pointer(GtkWindow* window, int width, int height);

// From now on the window stays where the window manager and the person put it (it has a
// title bar to be moved by): keep_beside_pointer leaves it alone. Once the window manager has
// framed the window, a frame that reaches past the work area of the window's monitor is moved
// (and if need be the window made smaller) to lie inside it, title bar included; without a
// window manager that frames it, nothing moves.
void release_from_pointer(GtkWindow* window);

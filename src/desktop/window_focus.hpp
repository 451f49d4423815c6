// Bringing the popup to the front with the keyboard, past the desktop's focus-stealing
// prevention, with the activation token a start was given (activation.hpp).
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

// Presents `window` (shown), with `token` when there is one: under Wayland the compositor is
// asked to activate it with the token (xdg-activation), on X11 the token is the window's startup
// id, whose time is its user time and whose startup notification it completes. A token the
// desktop no longer honours (stale, or another's) costs nothing: the window is presented as it
// would be without one, and the desktop decides as it always has.
void present_with_token(GtkWindow* window, const std::optional<std::string>& token);

// Keeping the popup ready: when the page asks for it, closing the popup hides it instead of
// ending the process, and a later start finds it on the ready socket and has it shown again.
#pragma once

#include <gtk/gtk.h>

#include "ready_link.hpp"

// Remembers `window` and this start's ready launch, before the web view exists. Nothing
// listens until keep_popup_ready(true). Called once.
void prepare_ready_popup(GtkWindow* window, ReadyLaunch launch);

// On: listens on the ready socket (where there is a runtime directory to hold it); a later
// start then shows a hidden popup, hides a showing one, or ends this copy when its page
// cannot take that start's launch. Off: stops listening, so the next close ends the process.
// Does nothing before prepare_ready_popup.
void keep_popup_ready(bool on);

// The popup's close (the window manager's, or the page's window.close()): hides the window
// when the copy is kept ready and a later start can still find it, else ends the process
// with status 0 at once.
void close_popup();

// The primary selection offered to the page as the popup opens, read in this process through
// GTK on X11 and Wayland alike (a separate clipboard tool is what some desktops ask the person
// about).
#pragma once

#include <functional>

#include <gtk/gtk.h>

// Asks for the primary selection of `window`'s display without waiting for it; its text goes to
// the page in the window that shows the popup (at once, or once the page has loaded). `ready`,
// when given, is called once: as soon as the selection's answer is in, after the page has been
// told, or kSelectionWaitMs after asking, whichever is first, so a popup shown from it never
// waits longer. A text that comes more than kSelectionLateMs after asking is dropped, and so is
// a selection that holds no text (selection_for_page), each with one line on standard error; an
// empty selection says nothing. On Wayland a client hears of the selection only while it has
// the keyboard: one that found none reads it again the first time the window takes the
// keyboard, within kSelectionLateMs.
void offer_primary_selection(GtkWindow* window, std::function<void()> ready = {});

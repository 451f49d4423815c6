// The toolkit's event loop (GTK 3): made before any window, run once start-up is done.
#pragma once

#include <gtk/gtk.h>

// The toolkit application (no identifier, non-unique), registered so windows can be made
// before the loop runs. nullptr when the windowing system cannot be initialised.
GtkApplication* create_event_loop();

// Runs the loop; never returns (the process ends from inside it).
[[noreturn]] void run_event_loop(GtkApplication* app);

// The toolkit's event loop (GTK 3): made before any window, run once start-up is done.
#pragma once

#include <functional>

#include <gtk/gtk.h>

// The toolkit application (no identifier, non-unique), registered so windows can be made
// before the loop runs. nullptr when the windowing system cannot be initialised.
GtkApplication* create_event_loop();

// Runs the loop; never returns (the process ends from inside it).
[[noreturn]] void run_event_loop(GtkApplication* app);

// Has `work` done when the process leaves through leave_process (each piece once, in the order
// given): what must reach the disk before the end, such as a save still waiting for a lock.
void before_leaving(std::function<void()> work);

// Does the work given to before_leaving, then ends the process with `status` at once, tearing
// nothing down.
[[noreturn]] void leave_process(int status);

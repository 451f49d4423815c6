#include "event_loop.hpp"

#include <unistd.h>

#include "glib_handles.hpp"

namespace {

void on_activate(GApplication*, gpointer) {
  // The window exists before the loop runs; activation has nothing left to do.
}

}  // namespace

GtkApplication* create_event_loop() {
  // Without a display GtkApplication would abort inside its start-up; ask first.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // No identifier: the toolkit then does nothing about second copies (the toggle does).
  auto app = GRef<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), nullptr);
  GErrorOut error;
  const gboolean registered = g_application_register(G_APPLICATION(app.get()), nullptr, error.out());
  // Held for the rest of the run: nothing is torn down.
  return registered ? app.release() : nullptr;
}

void run_event_loop(GtkApplication* app) {
  // Only a close request (which leaves at once) or a kill ends a run; should the loop ever
  // return, leave with its status without tearing anything down.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  _exit(status);
}

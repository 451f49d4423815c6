#include "event_loop.hpp"

#include <unistd.h>

#include <utility>
#include <vector>

#include "glib_handles.hpp"

namespace {

std::vector<std::function<void()>>& leaving_work() {
  static std::vector<std::function<void()>> work;
  return work;
}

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
  leave_process(status);
}

void before_leaving(std::function<void()> work) { leaving_work().push_back(std::move(work)); }

void leave_process(int status) {
  for (const auto& work : leaving_work()) {
    try {
      work();
    } catch (...) {
      // The end comes all the same; what could not be finished is lost as a kill would lose it.
    }
  }
  _exit(status);
}

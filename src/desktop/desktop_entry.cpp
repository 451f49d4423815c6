// The desktop module's one export: the popup's start-up for the program, after the toggle.
#include <cstdio>

#include "desktop_module.hpp"
#include "popup.hpp"
#include "ready_popup.hpp"

extern "C" __attribute__((visibility("default"))) int murmel_run_desktop(const DesktopLaunch* launch) {
  // The popup and its page, then the event loop for good; this returns only when there is no
  // display or no web view. The popup can be kept ready once its page asks for it, so its
  // close goes through the copy kept ready, which lives as long as the loop.
  ReadyPopup ready(launch->ready);
  const PopupHooks hooks{
      .on_window = [&ready](GtkWindow* window) { ready.attach(window); },
      .on_close = [&ready] { ready.close(); },
      .on_keep_ready = [&ready](bool on) { ready.keep_ready(on); },
  };
  const PopupFailure failure = run_popup(launch->plan, launch->page_template, launch->key, launch->iv, hooks);
  if (failure.kind == PopupFailure::Kind::NoDisplay) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
  } else {
    std::fprintf(stderr, "Error: %s\n", failure.description.c_str());
  }
  return 1;
}

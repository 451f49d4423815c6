// murmel: a see-through popup holding a chat with Gemini. Start-up is one straight run of
// checked steps; afterwards everything happens in the event loop.
#include <cstdio>
#include <string>

#include "desktop_style.hpp"
#include "page_template.hpp"
#include "paths.hpp"
#include "popup.hpp"
#include "ready_link.hpp"
#include "ready_popup.hpp"
#include "startup.hpp"
#include "storage_settings.hpp"
#include "toggle.hpp"

int main(int argc, char** argv) {
  // Work out the storage file from the launch arguments and read the translations that they
  // and LANG name; any catalogue failure just leaves the page in English.
  const LaunchPlan plan = plan_launch(collect_launch_arguments(argc, argv), process_environment());

  // A copy kept ready shows itself (this start ends with 0) or hides (1); one that cannot take
  // this launch, or does not answer, is replaced. Otherwise a second start closes the running
  // copy and ends here with status 1.
  const ReadyLaunch ready = ready_launch(plan, kPageTemplate, kStorageKey, kStorageIv);
  if (meet_waiting_copy(ready)) instance_toggle();

  // Start the toolkit, or leave when there is no display to show a window on.
  GtkApplication* app = create_event_loop();
  if (!app) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
    return 1;
  }

  // Load the stored state and write it into the page with the theme, the translations and the
  // launch variables.
  const PageStart start = prepare_page(plan, kPageTemplate, kStorageKey, kStorageIv);

  // Open the popup at the pointer or where the position arguments put it.
  GtkWindow* window = create_popup_window(app);
  place_popup_window(window, plan.args);
  prepare_ready_popup(window, ready);

  // Let the page's default theme follow the desktop's light or dark preference, now and
  // whenever it changes; the portal is asked without waiting for it.
  follow_desktop_style();

  // Show the page; its messages save, resize, turn decorations on and copy to the clipboard,
  // nothing else.
  std::string error;
  GtkWidget* view = build_web_view(window, start.page, page_message_handler(window, start.storage), error);
  if (!view) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }

  // Let the model service answer the page whatever it says about a page without an address.
  allow_service_origin(view, start.service_origin);

  // Hand the thread to the loop for good.
  run_event_loop(app);
}

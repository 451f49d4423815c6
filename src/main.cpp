// murmel: a see-through popup holding a chat with Gemini. Start-up is one straight run of
// checked steps; afterwards everything happens in the event loop.
#include <cstdio>

#include "page_template.hpp"
#include "popup.hpp"
#include "ready_link.hpp"
#include "ready_popup.hpp"
#include "startup.hpp"
#include "storage_settings.hpp"
#include "toggle.hpp"

int main(int argc, char** argv) {
  // Work out the storage file from the launch arguments and read the translations that they
  // and LANG name; any catalogue failure just leaves the page in English.
  const LaunchPlan plan = plan_launch(parse_launch_arguments(collect_launch_arguments(argc, argv)), process_environment());

  // A copy kept ready shows itself (this start ends with 0) or hides (1); one that cannot take
  // this launch, or does not answer, is replaced. Otherwise a second start closes the running
  // copy and ends here with status 1.
  const ReadyLaunch ready = ready_launch(plan, kPageTemplate, kStorageKey, kStorageIv);
  if (meet_waiting_copy(ready)) instance_toggle();

  // The popup and its page, then the event loop for good; this returns only when there is no
  // display or no web view. The popup can be kept ready once its page asks for it.
  PopupHooks hooks;
  hooks.on_window = [&ready](GtkWindow* window) { prepare_ready_popup(window, ready); };
  const PopupFailure failure = run_popup(plan, kPageTemplate, kStorageKey, kStorageIv, hooks);
  if (failure.kind == PopupFailure::Kind::NoDisplay) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
  } else {
    std::fprintf(stderr, "Error: %s\n", failure.description.c_str());
  }
  return 1;
}

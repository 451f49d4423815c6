// murmel: a see-through popup holding a chat with Gemini. Start-up is one straight run of
// checked steps; afterwards everything happens in the event loop.
#include "desktop_module.hpp"
#include "page_template.hpp"
#include "ready_link.hpp"
#include "startup.hpp"
#include "storage_settings.hpp"
#include "toggle.hpp"

int main(int argc, char** argv) {
  // Work out the storage file from the launch arguments and read the translations that they
  // and LANG name; any catalogue failure just leaves the page in English.
  const LaunchPlan plan =
      plan_launch(parse_launch_arguments(collect_launch_arguments(argc, argv)), process_environment());

  // A copy kept ready shows itself (this start ends with 0) or hides (1); one that cannot take
  // this launch, or does not answer, is replaced. Otherwise a second start closes the running
  // copy and ends here with status 1.
  const ReadyLaunch ready = ready_launch(plan, kPageTemplate, kStorageKey, kStorageIv);
  if (meet_waiting_copy(ready)) instance_toggle();

  // Only a start that opens a popup of its own loads the desktop layer: the window, the page
  // and the event loop for good. This returns only when the popup cannot start.
  return run_desktop(DesktopLaunch{plan, ready, kPageTemplate, kPageLibraries, kStorageKey, kStorageIv});
}

// murmel: a see-through popup holding a chat with Gemini. Start-up is one straight run of
// checked steps; afterwards everything happens in the event loop.
#include <cstdio>

#include "page_template.hpp"
#include "popup.hpp"
#include "startup.hpp"
#include "storage_settings.hpp"
#include "toggle.hpp"

int main(int argc, char** argv) {
  // Work out the storage file from the launch arguments and read the translations that they
  // and LANG name; any catalogue failure just leaves the page in English.
  const LaunchPlan plan = plan_launch(parse_launch_arguments(collect_launch_arguments(argc, argv)), process_environment());

  // A second start closes the running copy and ends here with status 1.
  instance_toggle();

  // The popup and its page, then the event loop for good; this returns only when there is no
  // display or no web view.
  const PopupFailure failure = run_popup(plan, kPageTemplate, kStorageKey, kStorageIv);
  if (failure.kind == PopupFailure::Kind::NoDisplay) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
  } else {
    std::fprintf(stderr, "Error: %s\n", failure.description.c_str());
  }
  return 1;
}

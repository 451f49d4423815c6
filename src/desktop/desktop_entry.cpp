// The desktop module's one export: the popup's start-up for the program, after the toggle.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "desktop_module.hpp"
#include "popup.hpp"
#include "ready_popup.hpp"
#include "startup.hpp"

extern "C" __attribute__((visibility("default"))) int murmel_run_desktop(const DesktopLaunch* launch) {
  // The popup and its page, then the event loop for good; this returns only when there is no
  // display or no web view. The popup can be kept ready once its page asks for it.
  PopupHooks hooks;
  hooks.on_window = [launch](GtkWindow* window) { prepare_ready_popup(window, launch->ready); };
  const PopupFailure failure = run_popup(launch->plan, launch->page_template, launch->page_libraries, launch->key, launch->iv, hooks);
  if (failure.kind == PopupFailure::Kind::NoDisplay) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
    const auto variable = [](const char* name) -> std::optional<std::string_view> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string_view>(value) : std::nullopt;
    };
    std::fprintf(stderr, "%s\n", no_display_explanation(variable("DISPLAY"), variable("WAYLAND_DISPLAY")).c_str());
  } else {
    std::fprintf(stderr, "Error: %s\n", failure.description.c_str());
  }
  return 1;
}

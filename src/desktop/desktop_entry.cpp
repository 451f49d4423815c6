// The desktop module's one export: the popup's start-up for the program, after the toggle.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "desktop_module.hpp"
#include "global_shortcut.hpp"
#include "layer_surface.hpp"
#include "popup.hpp"
#include "ready_popup.hpp"
#include "selection.hpp"
#include "startup.hpp"
#include "web_view.hpp"
#include "window_focus.hpp"

extern "C" __attribute__((visibility("default"))) int murmel_run_desktop(const DesktopLaunch* launch) {
  // The popup and its page, then the event loop for good; this returns only when there is no
  // display or no web view. The popup can be kept ready once its page asks for it, so its
  // close goes through the copy kept ready, which lives as long as the loop; a copy kept ready
  // also asks the desktop for a shortcut that shows and hides it, and the page's settings show
  // what the desktop made of it.
  GtkWindow* popup = nullptr;
  // Hidden, the page lets go of what it does not show; shown, it builds that again.
  ReadyPopup ready(launch->ready, [&popup](bool hidden) {
    if (popup) tell_page_about_hiding(shown_popup_window(popup), hidden);
  });
  GlobalShortcut shortcut([&ready](const std::optional<std::string>& token) { ready.toggle(token); },
                          [&popup](const ShortcutNotice& notice) {
                            // A layer popup that popped out shows its page in a toplevel.
                            if (popup)
                              tell_page_about_shortcut(shown_popup_window(popup), notice.state, notice.trigger);
                          });
  // A copy kept ready offers the selected text each time it is shown again, waiting for it a
  // moment before it shows, so that what is typed into it comes after the offer.
  bool offer_selection = false;
  ready.before_show([&popup, &offer_selection](std::function<void()> show) {
    if (popup && offer_selection) {
      offer_primary_selection(popup, std::move(show));
    } else {
      show();
    }
  });
  const PopupHooks hooks{
      .on_window =
          [&ready, &popup, launch](GtkWindow* window) {
            popup = window;
            ready.attach(window);
            // Started by a launcher or a key with the desktop's leave to take the keyboard.
            if (launch->ready.activation_token) present_with_token(window, launch->ready.activation_token);
          },
      .on_close = [&ready] { ready.close(); },
      .on_keep_ready =
          [&ready, &shortcut](bool on) {
            ready.keep_ready(on);
            if (on) {
              shortcut.start();
            } else {
              shortcut.stop();
            }
          },
      .on_offer_selection = [&offer_selection](bool on) { offer_selection = on; },
  };
  const PopupFailure failure =
      run_popup(launch->plan, launch->page_template, launch->page_libraries, launch->key, launch->iv, hooks);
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

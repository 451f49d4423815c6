#include "popup.hpp"

#include <utility>

#include "desktop_style.hpp"
#include "event_loop.hpp"
#include "popup_window.hpp"
#include "window_placement.hpp"

namespace {

// The program's page message handler: each text is parsed and carried out on `window` and the
// clipboard (through popup_window_ops) and on the storage file; a malformed or unknown message
// is dropped whole. A failed save is not reported.
PageMessageHandler page_message_handler(GtkWindow* window, StorageTarget storage) {
  return [ops = popup_window_ops(window), storage = std::move(storage)](std::string_view text) {
    if (const auto message = parse_page_message(text)) dispatch_page_message(*message, ops, storage);
  };
}

}  // namespace

PopupFailure run_popup(const LaunchPlan& plan, std::string_view page_template, const StorageKey& key,
                       const StorageIv& iv, const PopupHooks& hooks) {
  // Start the toolkit, or leave when there is no display to show a window on.
  GtkApplication* app = create_event_loop();
  if (!app) return {PopupFailure::Kind::NoDisplay, "no display"};

  // Load the stored state and write it into the page with the theme, the translations and the
  // launch variables.
  const PageStart start = prepare_page(plan, page_template, key, iv);

  // Open the popup at the pointer or where the position arguments put it.
  GtkWindow* window = create_popup_window(app);
  place_popup_window(window, plan.args.position);

  // Let the page's default theme follow the desktop's light or dark preference, now and
  // whenever it changes; the portal is asked without waiting for it.
  follow_desktop_style();

  // Show the page; its messages save, resize, turn decorations on and copy to the clipboard,
  // nothing else.
  PageMessageHandler on_message = page_message_handler(window, start.storage);
  if (hooks.wrap_handler) on_message = hooks.wrap_handler(std::move(on_message));
  std::string error;
  GtkWidget* view = build_web_view(window, hooks.filter_page ? hooks.filter_page(start.page) : start.page,
                                   std::move(on_message), error);
  if (!view) return {PopupFailure::Kind::WebView, error};

  // Let the model service answer the page whatever it says about a page without an address.
  allow_service_origin(view, start.service_origin);
  if (hooks.on_view) hooks.on_view(view);

  // Hand the thread to the loop for good.
  run_event_loop(app);
}

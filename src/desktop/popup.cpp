#include "popup.hpp"

#include <memory>
#include <utility>

#include <unistd.h>

#include "desktop_style.hpp"
#include "event_loop.hpp"
#include "glib_handles.hpp"
#include "popup_window.hpp"
#include "window_placement.hpp"

namespace {

// A notice for the page as soon as it has loaded: the view is built after the handler, so
// the window is asked for it once the loop runs, and the notice waits for the page's load.
struct LoadNotice {
  GRef<GtkWindow> window;
  SaveNotice notice;
};

void delete_load_notice(gpointer data, GClosure*) { delete static_cast<LoadNotice*>(data); }

void on_load_for_notice(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* pending = static_cast<const LoadNotice*>(data);
  try {
    tell_page_about_save(pending->window.get(), pending->notice);
  } catch (...) {
    // Nothing to tell it with; the page's first save tells it nothing more either.
  }
  // Once: the page's later loads are refused anyway. This frees `pending`.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_for_notice), data);
}

gboolean watch_load_for_notice(gpointer data) {
  auto* pending = static_cast<LoadNotice*>(data);
  WebKitWebView* view = web_view_of(pending->window.get());
  if (!view) {
    delete pending;
    return G_SOURCE_REMOVE;
  }
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_for_notice), pending, delete_load_notice,
                        GConnectFlags{});
  return G_SOURCE_REMOVE;
}

// The program's page message handler: each text is parsed and carried out on `window` and the
// clipboard (through popup_window_ops) and on the storage file; a malformed or unknown message
// is dropped whole. A failing save is told to the page (engineSaveNotice, as SaveReporter
// decides) and on standard error; a file that could be neither read nor set aside keeps every
// save out, and the page says so once it is shown, not only at its first save.
PageMessageHandler page_message_handler(GtkWindow* window, StorageTarget storage, std::function<void(bool)> keep_ready) {
  auto saves = std::make_shared<SaveReporter>();
  if (storage.kept_out != 0) {
    if (auto notice = saves->after(SaveResult{storage.kept_out, SaveResult::Refused::KeptOut})) {
      g_idle_add(watch_load_for_notice, new LoadNotice{GRef<GtkWindow>::borrow(window), std::move(*notice)});
    }
  }
  return [ops = popup_window_ops(window, std::move(keep_ready)), storage = std::move(storage), saves](std::string_view text) {
    if (const auto message = parse_page_message(text)) dispatch_page_message(*message, ops, storage, *saves);
  };
}

// A popup that nothing keeps ready: the window is never closed by the program itself, and
// there is nothing to save or release, so it leaves before GTK starts destroying.
[[noreturn]] void end_popup() { _exit(0); }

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
  const CloseHook on_close = hooks.on_close ? hooks.on_close : CloseHook(end_popup);
  GtkWindow* window = create_popup_window(app, on_close);
  place_popup_window(window, plan.args.position);
  if (hooks.on_window) hooks.on_window(window);

  // Let the page's default theme follow the desktop's light or dark preference, now and
  // whenever it changes; the portal is asked without waiting for it.
  follow_desktop_style();

  // Show the page; its messages save, resize, turn decorations on and copy to the clipboard,
  // nothing else.
  PageMessageHandler on_message = page_message_handler(window, start.storage, hooks.on_keep_ready);
  // A copy that will wait hidden must not be woken by WebKit's memory polling; a copy with the
  // setting off keeps it (and so does one that has it turned on later in its run).
  if (start.keep_ready) quiet_memory_polling();
  if (hooks.wrap_handler) on_message = hooks.wrap_handler(std::move(on_message));
  std::string error;
  GtkWidget* view = build_web_view(window, hooks.filter_page ? hooks.filter_page(start.page) : start.page,
                                   std::move(on_message), on_close, error);
  if (!view) return {PopupFailure::Kind::WebView, error};

  // Let the model service answer the page whatever it says about a page without an address.
  allow_service_origin(view, start.service_origin);
  if (hooks.on_view) hooks.on_view(view);

  // Hand the thread to the loop for good.
  run_event_loop(app);
}

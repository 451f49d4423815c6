#include "popup.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "desktop_style.hpp"
#include "event_loop.hpp"
#include "glib_handles.hpp"
#include "keyring.hpp"
#include "popup_window.hpp"
#include "selection.hpp"
#include "shared_file.hpp"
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

// Calls `then` once from the loop, `delay_ms` later.
void call_later(int delay_ms, std::function<void()> then) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms < 0 ? 0 : delay_ms),
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // The save is tried again at the next store; nothing crosses the loop.
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The program's page message handler: each text is parsed and carried out on `window` and the
// clipboard (through popup_window_ops) and on the storage file; a malformed or unknown message
// is dropped whole; the key goes to and from the keyring (a forget once the file holds the key
// again: after the saves that wait, and after a failed one only once one succeeds). Stores go
// through a SaveQueue, which takes in another copy's saves and
// waits for its lock from the loop; one still waiting when the process leaves is finished
// then. A failing save is told to the page (engineSaveNotice, as SaveReporter decides) and on
// standard error; a file that could be neither read nor set aside keeps every save out, and
// the page says so once it is shown, not only at its first save. The keepReady flag goes to
// `keep_ready`, the offerSelection flag to `offer_selection`.
PageMessageHandler page_message_handler(GtkWindow* window, const PageStart& start, std::function<void(bool)> keep_ready,
                                        std::function<void(bool)> offer_selection) {
  auto saves = std::make_shared<SaveReporter>();
  auto forgetting = std::make_shared<KeyForgetting>();
  if (start.storage.kept_out != 0) {
    if (auto notice = saves->after(SaveResult{start.storage.kept_out, SaveResult::Refused::KeptOut})) {
      g_idle_add(watch_load_for_notice, new LoadNotice{GRef<GtkWindow>::borrow(window), std::move(*notice)});
    }
  }
  PopupWindowOps ops = popup_window_ops(window, std::move(keep_ready), std::move(offer_selection));
  auto queue =
      std::make_shared<SaveQueue>(SharedFile(start.storage, start.loaded_stamp, start.storage_text), call_later,
                                  [ops, saves, forgetting, path = start.storage.path](const SaveResult& result) {
                                    if (forgetting->saved(static_cast<bool>(result)) && ops.forget_key)
                                      ops.forget_key();
                                    report_save(result, path, ops, *saves);
                                  });
  before_leaving([queue] { queue->finish(); });
  return [ops, storage = start.storage, saves, forgetting, queue](std::string_view text) {
    const std::optional<PageMessage> message = parse_page_message(text);
    if (!message) return;
    if (const auto* store = std::get_if<StoreMessage>(&*message)) {
      queue->submit(store->bytes);
      return;
    }
    if (std::holds_alternative<ForgetKeyMessage>(*message)) {
      if (forgetting->asked(saves->failing() || queue->waiting()) && ops.forget_key) ops.forget_key();
      return;
    }
    dispatch_page_message(*message, ops, storage, *saves);
  };
}

// A popup that nothing keeps ready: the window is never closed by the program itself, so it
// leaves (a save still waiting is finished first) before GTK starts destroying.
[[noreturn]] void end_popup() { leave_process(0); }

}  // namespace

PopupFailure run_popup(const LaunchPlan& plan, std::string_view page_template, std::span<const PageLibrary> libraries,
                       const StorageKey& key, const StorageIv& iv, const PopupHooks& hooks) {
  // WebKit's renderer first, while this is the process's one thread.
  choose_plain_rendering();

  // Load the stored state and write the page with the theme, the translations and the launch
  // variables, on a thread of its own while the toolkit starts: with a long history the file's
  // check takes as long as the toolkit's start (some 50 ms at 10,000 exchanges), and neither
  // needs the other. Nothing else reads or writes the state meanwhile.
  std::future<PageStart> preparing = std::async(
      std::launch::async, [&plan, page_template, &key, &iv] { return prepare_page(plan, page_template, key, iv); });

  // Start the toolkit, or leave when there is no display to show a window on.
  GtkApplication* app = create_event_loop();
  if (!app) return {PopupFailure::Kind::NoDisplay, "no display"};

  // Open the popup at the pointer or where the position arguments put it.
  const CloseHook on_close = hooks.on_close ? hooks.on_close : CloseHook(end_popup);
  GtkWindow* window = create_popup_window(app, on_close);
  place_popup_window(window, plan.args.position);
  if (hooks.on_window) hooks.on_window(window);

  PageStart start = preparing.get();

  // Ask the keyring for the key while the page is built; the page hears of it once loaded.
  if (start.key_in_keyring) {
    look_up_kept_key([held = GRef<GtkWindow>::borrow(window)](const KeyringNotice& notice) {
      tell_page_about_keyring(held.get(), notice);
    });
  }

  // Offer the page the selected text, read once the loop runs (the popup opens then) and told
  // to the page once it has loaded; the popup does not wait for it.
  if (hooks.on_offer_selection) hooks.on_offer_selection(start.offer_selection);
  if (start.offer_selection) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          try {
            offer_primary_selection(static_cast<GtkWindow*>(data));
          } catch (...) {
            // The popup opens without the offer.
          }
          return G_SOURCE_REMOVE;
        },
        window);
  }

  // Let the page's default theme follow the desktop's light or dark preference, now and
  // whenever it changes; the portal is asked without waiting for it.
  follow_desktop_style();

  // Show the page; its messages save, resize, turn decorations on and copy to the clipboard,
  // nothing else.
  PageMessageHandler on_message = page_message_handler(window, start, hooks.on_keep_ready, hooks.on_offer_selection);
  // A copy that will wait hidden must not be woken by WebKit's memory polling; a copy with the
  // setting off keeps it (and so does one that has it turned on later in its run).
  if (start.keep_ready) quiet_memory_polling();
  if (hooks.wrap_handler) on_message = hooks.wrap_handler(std::move(on_message));
  std::string error;
  // The loop never returns, so what start-up alone needs goes now, not at the end of the run:
  // the assembled page (over 1 MB) goes once loaded, the stored state's text once the page has
  // read it (the save queue keeps its own copy to merge with).
  std::string page = std::exchange(start.page, {});
  GtkWidget* view =
      build_web_view(window, hooks.filter_page ? hooks.filter_page(std::move(page)) : std::move(page), libraries,
                     std::exchange(start.storage_text, {}), std::move(on_message), on_close, error);
  if (!view) return {PopupFailure::Kind::WebView, error};

  // Let the model service answer the page whatever it says about a page without an address.
  allow_service_origin(view, start.service_origin);
  if (hooks.on_view) hooks.on_view(view);

  // Hand the thread to the loop for good.
  run_event_loop(app);
}

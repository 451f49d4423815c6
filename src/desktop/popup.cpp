// The GTK side of murmel: the see-through popup window, its placement, and the web view that
// hosts the chat page. Everything here runs on the main thread; nothing is ever torn down.
#include "popup.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <unistd.h>

#include <webkit2/webkit2.h>

#include "assembly.hpp"
#include "context_menu.hpp"
#include "glib_handles.hpp"
#include "navigation.hpp"
#include "ready_popup.hpp"

static_assert(kMenuActionCopy == WEBKIT_CONTEXT_MENU_ACTION_COPY);
static_assert(kMenuActionCut == WEBKIT_CONTEXT_MENU_ACTION_CUT);
static_assert(kMenuActionPaste == WEBKIT_CONTEXT_MENU_ACTION_PASTE);
static_assert(kMenuActionSelectAll == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);

namespace {

// The window is never closed by the program itself: the window manager's close is the end of
// the run (or hides a popup kept ready), and there is nothing to save or release, so leave
// before GTK starts destroying.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  close_popup();
  return TRUE;
}

// The page's own window.close() (Escape with nothing to stop) is the same close.
void on_view_close(WebKitWebView*, gpointer) { close_popup(); }

// Clearing to transparent before every redraw is what lets the desktop show wherever the page
// paints nothing; returning FALSE lets the box and the web view draw on top.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void on_activate(GApplication*, gpointer) {
  // The window exists before the loop runs; activation has nothing left to do.
}

// The toggle ends the popup with SIGKILL, and a selection dies with the process that owns it:
// the clipboard manager, where there is one, takes a copy at once. Without one the store
// returns straight away; with one it waits for the manager inside a nested loop.
void put_on_clipboard(GtkWidget* widget, const std::string& text) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  // The page's messages are at most 10 MiB, far below what a gint counts.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

std::uint32_t to_unsigned(int value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

int to_toolkit_size(std::uint32_t value) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<int>(value > kMax ? kMax : value);
}

[[noreturn]] void fail_web_view(const char* description) {
  std::fprintf(stderr, "Error: %s\n", description);
  std::fflush(stderr);
  _exit(1);
}

const char* describe_termination(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "The web process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "The web process exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "The web process was terminated";
  }
  return "The web process ended";
}

// Defines window.ipc before any page script runs. The handler object is taken now, so a page
// that later replaces window.webkit or its members cannot redirect the messages.
constexpr const char* kIpcScript = R"js((() => {
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const ipc = Object.freeze({ postMessage(x) { post(x); } });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, configurable: false });
})();)js";

// JavaScriptCore turns a string into UTF-8 only up to a lone surrogate and drops the rest
// without a word, so a message holding one would arrive cut short, even as a shorter message
// that parses ("copy=" with part of its text, "resize=" with fewer digits). Such a string is
// no message at all.
bool is_well_formed_string(JSCValue* value) {
  if (!jsc_value_is_string(value)) return true;
  const auto check =
      GRef<JSCValue>::adopt(jsc_context_evaluate(jsc_value_get_context(value), "(s) => s.isWellFormed()", -1));
  const auto verdict = GRef<JSCValue>::adopt(jsc_value_function_call(check.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  return verdict && jsc_value_is_boolean(verdict.get()) && jsc_value_to_boolean(verdict.get());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!is_well_formed_string(value)) return;
    const GChars text{jsc_value_to_string(value)};
    if (!text) return;
    (*static_cast<PageMessageHandler*>(data))(std::string_view(text.get()));
  } catch (...) {
    // A message that cannot be handled is dropped, as the page expects no reply anyway.
  }
}

void delete_message_handler(gpointer data, GClosure*) { delete static_cast<PageMessageHandler*>(data); }

using GdkEventPtr = CHandle<GdkEvent, gdk_event_free>;

// What the view's signals remember between calls. It lives as long as the view, attached to it
// under kViewStateKey, so no one signal's disconnection can free it under the others.
struct ViewState {
  bool first_navigation_seen = false;
  bool initial_load_finished = false;
  // The keys pressed and released before the page had loaded, oldest first.
  std::vector<GdkEventPtr> early_keys;
};

constexpr const char* kViewStateKey = "murmel-view-state";

void delete_view_state(gpointer data) { delete static_cast<ViewState*>(data); }

// A fresh state, owned by `view` from the moment it exists.
ViewState* attach_view_state(GtkWidget* view) {
  auto* state = new ViewState;
  g_object_set_data_full(G_OBJECT(view), kViewStateKey, state, delete_view_state);
  return state;
}

// The view shows the chat page and nothing else; links go to the user's browser.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* state = static_cast<ViewState*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri_text = uri ? uri : "";
  // A new window is never the page's own load, even if it came first.
  const bool first_load = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !state->first_navigation_seen;
  state->first_navigation_seen = true;
  switch (decide_navigation(first_load, uri_text)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationDecision::OpenInBrowser: {
      // The display's launch context lets the browser's window come to the front.
      const auto context = GRef<GdkAppLaunchContext>::adopt(
          gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view))));
      g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr, nullptr,
                                              nullptr);
      break;
    }
    case NavigationDecision::Ignore:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The stock menu would let an answer's link be downloaded or opened past the navigation
// policy; only copying, selecting and the question field's cut and paste stay
// (context_menu.hpp). With nothing left, no menu shows at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // A copy of the list, since each removal changes the menu's own.
  const CHandle<GList, g_list_free> items{g_list_copy(webkit_context_menu_get_items(menu))};
  for (GList* i = items.get(); i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

// Nothing the page shows is ever saved as a file, whoever asked for it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// A popup opened by a key binding is typed into at once, before its page is there: a key sent
// on then would reach the view's blank first document, or a page whose question field is not
// focused yet, and be lost (the first letter, or the Return that sends). Each key waits here
// until the page has loaded, and then goes to it in order.
gboolean on_early_key(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->initial_load_finished) return FALSE;
  try {
    state->early_keys.emplace_back(gdk_event_copy(event));
  } catch (...) {
    return FALSE;  // with no room to keep it, the key goes on as it would have
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (event != WEBKIT_LOAD_FINISHED || state->initial_load_finished) return;
  // Every script of the page has run: its handlers are in place and the focus is where typing
  // starts (the question field).
  state->initial_load_finished = true;
  // Through the toolkit's own dispatch, as if they had just arrived: the window hands them to
  // the view, whose input method and page see them as typed.
  const std::vector<GdkEventPtr> keys = std::exchange(state->early_keys, {});
  for (const GdkEventPtr& key : keys) gtk_main_do_event(key.get());
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  // Only the chat page's own load matters; later loads are refused by policy anyway.
  if (static_cast<ViewState*>(data)->initial_load_finished) return FALSE;
  fail_web_view(error && error->message ? error->message : "The page could not be loaded");
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  fail_web_view(describe_termination(reason));
}

// WebKit has no signal for a helper process that cannot be started (or dies before it has
// introduced itself): it logs a fatal error, after which GLib would abort. That is the web
// view failing, so it ends the same way as the failures that do have a signal.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & G_LOG_LEVEL_ERROR) {
    const char* message = "The web view failed";
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0 && fields[i].value) {
        message = static_cast<const char*>(fields[i].value);
      }
    }
    fail_web_view(message);
  }
  return g_log_writer_default(level, fields, count, data);
}

void report_fatal_toolkit_errors() {
  static const bool installed = [] {
    g_log_set_writer_func(write_log, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

GtkApplication* create_event_loop() {
  // Without a display GtkApplication would abort inside its start-up; ask first.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // No identifier: the toolkit then does nothing about second copies (the toggle does).
  auto app = GRef<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), nullptr);
  GErrorOut error;
  const gboolean registered = g_application_register(G_APPLICATION(app.get()), nullptr, error.out());
  // Held for the rest of the run: nothing is torn down.
  return registered ? app.release() : nullptr;
}

GtkWindow* create_popup_window(GtkApplication* app) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Murmel");
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, 500, 250);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, visual);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  gtk_container_add(GTK_CONTAINER(widget), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_show_all(widget);
  return window;
}

PopupWindowOps popup_window_ops(GtkWindow* window) {
  const auto held = GRef<GtkWindow>::borrow(window);
  return PopupWindowOps{
      [held] {
        int width = 0;
        int height = 0;
        gtk_window_get_size(held.get(), &width, &height);
        return WindowSize{to_unsigned(width), to_unsigned(height)};
      },
      [held](WindowSize size) {
        // GTK takes only positive sizes; a zero dimension would be a warning and no change.
        if (size.width == 0 || size.height == 0) return;
        const int width = to_toolkit_size(size.width);
        const int height = to_toolkit_size(size.height);
        gtk_window_resize(held.get(), width, height);
        keep_beside_pointer(held.get(), width, height);
      },
      [held] {
        gtk_window_set_decorated(held.get(), TRUE);
        release_from_pointer(held.get());
      },
      [held](const std::string& text) { put_on_clipboard(GTK_WIDGET(held.get()), text); },
      [](bool on) { keep_popup_ready(on); },
  };
}

PageMessageHandler page_message_handler(GtkWindow* window, StorageTarget storage) {
  return [ops = popup_window_ops(window), storage = std::move(storage)](std::string_view text) {
    if (const auto message = parse_page_message(text)) dispatch_page_message(*message, ops, storage);
  };
}

GtkWidget* build_web_view(GtkWindow* window, const std::string& page, PageMessageHandler on_message,
                          std::string& error) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!box || !GTK_IS_BOX(box)) {
    error = "The popup window has no content box";
    return nullptr;
  }

  report_fatal_toolkit_errors();
  const auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Connected before the name is registered, so not even the first message can slip past.
  g_signal_connect_data(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message),
                        new PageMessageHandler(std::move(on_message)), delete_message_handler,
                        GConnectFlags{});
  if (!webkit_user_content_manager_register_script_message_handler(content.get(), "ipc")) {
    error = "The page message channel could not be registered";
    return nullptr;
  }
  const CHandle<WebKitUserScript, webkit_user_script_unref> script{
      webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
  webkit_user_content_manager_add_script(content.get(), script.get());

  const auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // The page is a column of text in a small window: painted on the processor it costs a few
  // milliseconds a frame, while GL compositing without a graphics driver (Mesa's llvmpipe) kept
  // the web process busy for seconds after every start and repainted a whole layer for each
  // blink of the caret, in tens of MiB of layer buffers.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Ephemeral: the page's traffic (the key in its addresses and headers among it), cache,
  // cookies and storage stay in memory, where the encrypted storage file is the only trace.
  const auto web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  g_signal_connect(web_context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);

  // A floating reference, sunk by the box it is packed into; the view holds the context.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", content.get(), "settings", settings.get(),
                                            nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  const GdkRGBA transparent{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(web_view, &transparent);

  ViewState* state = attach_view_state(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_early_key), state);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_early_key), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  webkit_web_view_load_html(web_view, page.c_str(), nullptr);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  return view;
}

void allow_service_origin(GtkWidget* view, const std::optional<std::string>& origin) {
  if (!origin) return;
  const std::string pattern = origin_pattern(*origin);
  const gchar* const patterns[] = {pattern.c_str(), nullptr};
  webkit_web_view_set_cors_allowlist(WEBKIT_WEB_VIEW(view), patterns);
}

void run_event_loop(GtkApplication* app) {
  // Only a close request (which leaves at once) or a kill ends a run; should the loop ever
  // return, leave with its status without tearing anything down.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  _exit(status);
}

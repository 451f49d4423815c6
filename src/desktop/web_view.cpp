#include "web_view.hpp"

#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "assembly.hpp"
#include "context_menu.hpp"
#include "fatal_log.hpp"
#include "media_permission.hpp"
#include "navigation.hpp"
#include "text.hpp"

static_assert(kMenuActionCopy == WEBKIT_CONTEXT_MENU_ACTION_COPY);
static_assert(kMenuActionCut == WEBKIT_CONTEXT_MENU_ACTION_CUT);
static_assert(kMenuActionPaste == WEBKIT_CONTEXT_MENU_ACTION_PASTE);
static_assert(kMenuActionSelectAll == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);

namespace {

constexpr const char* kPageScheme = "murmel-page";
constexpr const char* kPageAddress = "murmel-page://chat/";

constexpr const char* kMemoryPollingSwitch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
constexpr const char* kDmabufRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The switches of WebKit's (environment variables) this process set itself, which then stay
// out of the programs it starts.
std::vector<const char*> g_switches_set;

// Turns WebKit's switch `name` on, unless the user has set it either way.
void set_webkit_switch(const char* name) {
  if (g_getenv(name)) return;
  if (g_setenv(name, "1", TRUE)) g_switches_set.push_back(name);
}

// The page's own window.close() (Escape with nothing to stop) is the same close as the window
// manager's.
void on_view_close(WebKitWebView*, gpointer data) { run_close_hook(data); }

const char* describe_termination(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "The web process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "The web process exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "The web process was terminated";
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
    // With its length: a C string would end the message at its first U+0000.
    const CHandle<GBytes, g_bytes_unref> bytes{jsc_value_to_string_as_bytes(value)};
    if (!bytes) return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    (*static_cast<PageMessageHandler*>(data))(std::string_view(text ? text : "", text ? size : 0));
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
  // The page is recording a spoken question ("recording=1"): only now may it have the microphone.
  bool recording_wanted = false;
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
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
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
    case NavigationDecision::Allow: webkit_policy_decision_use(decision); return TRUE;
    case NavigationDecision::OpenInBrowser: {
      // The display's launch context lets the browser's window come to the front.
      const auto context = GRef<GdkAppLaunchContext>::adopt(
          gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view))));
      // The browser may be built on WebKit too; the switches are the popup's choice, not the browser's.
      for (const char* name : g_switches_set) g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context.get()), name);
      g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr, nullptr, nullptr);
      break;
    }
    case NavigationDecision::Ignore: break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Every permission the page asks for is answered at once, never left to a prompt: the
// microphone while a spoken question is being recorded, nothing else (media_permission.hpp).
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  PermissionAsk ask{.recording_wanted = static_cast<ViewState*>(data)->recording_wanted};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    ask.for_capture = true;
    ask.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    ask.video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    ask.display = webkit_user_media_permission_is_for_display_device(media) != FALSE;
  }
  if (grants_permission(ask)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The engine remembers a grant for the rest of the page's life and asks no more: a capture
// that starts (or goes on) while the page is not recording is ended here.
void end_unwanted_capture(WebKitWebView* view, const ViewState& state) {
  if (state.recording_wanted) return;
  if (webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    webkit_web_view_set_microphone_capture_state(view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  }
}

void on_microphone_state(WebKitWebView* view, GParamSpec*, gpointer data) {
  end_unwanted_capture(view, *static_cast<ViewState*>(data));
}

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
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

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

// What the view's scheme serves: the program's libraries, which outlive every request (nothing
// is copied), and the stored state, handed over once and then gone from the engine's side.
struct Served {
  std::span<const PageLibrary> libraries;
  std::optional<std::string> stored_state;
};

void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers the page's request for one of the program's libraries (murmel-library:NAME), or for
// the stored state (murmel-library:state) the first time it is asked for. An unknown name, or
// the state asked for again, fails as a missing file does.
void answer_request(WebKitURISchemeRequest* request, Served& served) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view name = path ? path : "";
  if (name == kServedStateName) {
    if (!served.stored_state) return fail_request(request, "The stored state was handed over already");
    // The stream owns the text from here and frees it once the page has read it.
    auto* text = new std::string(std::move(*served.stored_state));
    served.stored_state.reset();
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, text));
    const auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                     "application/json");
    return;
  }
  const std::optional<PageLibrary> library = find_page_library(served.libraries, name);
  if (!library) return fail_request(request, "The program has no such library");
  const auto size = static_cast<gssize>(library->text.size());
  const auto stream =
      GRef<GInputStream>::adopt(g_memory_input_stream_new_from_data(library->text.data(), size, nullptr));
  const std::string mime_type(library->mime_type);
  webkit_uri_scheme_request_finish(request, stream.get(), size, mime_type.c_str());
}

void serve_to_page(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answer_request(request, *static_cast<Served*>(data));
  } catch (...) {
    // Out of memory for the answer: the request fails as a missing file would.
    fail_request(request, "The program could not answer");
  }
}

void delete_served(gpointer data) { delete static_cast<Served*>(data); }

// Every signal of the view but the page's messages: what it may load, open and offer.
void connect_view_rules(GtkWidget* view, CloseHook on_close) {
  ViewState* state = attach_view_state(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);
  g_signal_connect(view, "notify::microphone-capture-state", G_CALLBACK(on_microphone_state), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_early_key), state);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_early_key), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), new CloseHook(std::move(on_close)), delete_close_hook,
                        GConnectFlags{});
}

}  // namespace

void run_close_hook(gpointer data) {
  try {
    (*static_cast<CloseHook*>(data))();
  } catch (...) {
    // A close hook only hides the window or ends the process; neither throws on purpose.
  }
}

void delete_close_hook(gpointer data, GClosure*) { delete static_cast<CloseHook*>(data); }

GRef<WebKitSettings> new_view_settings() {
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // A spoken question is recorded through the engine's capture (the microphone only while the
  // page records, on_permission_request); the mock devices are the tests' own, never set here.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  // The page is a column of text in a small window: painted on the processor it costs a few
  // milliseconds a frame, while GL compositing without a graphics driver (Mesa's llvmpipe) kept
  // the web process busy for seconds after every start and repainted a whole layer for each
  // blink of the caret, in tens of MiB of layer buffers.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

GRef<WebKitUserContentManager> new_page_channel(PageMessageHandler on_message, std::string& error) {
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Connected before the name is registered, so not even the first message can slip past.
  g_signal_connect_data(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message),
                        new PageMessageHandler(std::move(on_message)), delete_message_handler, GConnectFlags{});
  if (!webkit_user_content_manager_register_script_message_handler(content.get(), "ipc")) {
    error = "The page message channel could not be registered";
    return {};
  }
  const CHandle<WebKitUserScript, webkit_user_script_unref> script{webkit_user_script_new(
      kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
  webkit_user_content_manager_add_script(content.get(), script.get());
  return content;
}

void choose_plain_rendering() {
  // Read by the first WebKit settings object, and by the web processes, which inherit it.
  set_webkit_switch(kDmabufRendererSwitch);
}

void quiet_memory_polling() {
  // WebKit reads it when the first web context is made and hands it to each web process.
  set_webkit_switch(kMemoryPollingSwitch);
}

GtkWidget* build_web_view(GtkWindow* window, std::string page, std::span<const PageLibrary> libraries,
                          std::string stored_state, PageMessageHandler on_message, CloseHook on_close,
                          std::string& error) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!box || !GTK_IS_BOX(box)) {
    error = "The popup window has no content box";
    return nullptr;
  }
  report_fatal_toolkit_errors();
  const auto content = new_page_channel(std::move(on_message), error);
  if (!content) return nullptr;
  const auto settings = new_view_settings();

  // Ephemeral: the page's traffic (the key in its addresses and headers among it), cache,
  // cookies and storage stay in memory, where the encrypted storage file is the only trace.
  const auto web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  g_signal_connect(web_context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
  const std::string scheme(kServedScheme);
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), serve_to_page,
                                         new Served{libraries, std::move(stored_state)}, delete_served);
  // The page has no address of its own (its origin is "null"): its requests to the scheme are
  // let through as any other origin's would be.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(web_context.get()), scheme.c_str());

  // Capture is offered only to a secure page, and a page without an address is none: the page
  // gets an address of its own, in a scheme that is never loaded from and counts as secure.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context.get()),
                                                        kPageScheme);

  // An answer read aloud starts playing on its own once it has come, not after a click.
  const auto policies = GRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // A floating reference, sunk by the box it is packed into; the view holds the context.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                              content.get(), "settings", settings.get(), "website-policies", policies.get(), nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  const GdkRGBA transparent{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(web_view, &transparent);
  connect_view_rules(view, std::move(on_close));

  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  // The view takes its own copy: ours (over 1 MB with a long history) goes when this returns.
  webkit_web_view_load_html(web_view, page.c_str(), kPageAddress);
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

void want_recording(GtkWindow* window, bool wanted) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kViewStateKey));
  if (!state) return;
  state->recording_wanted = wanted;
  end_unwanted_capture(view, *state);
}

WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  const CHandle<GList, g_list_free> children{gtk_container_get_children(GTK_CONTAINER(box))};
  for (GList* i = children.get(); i; i = i->next) {
    if (WEBKIT_IS_WEB_VIEW(i->data)) return WEBKIT_WEB_VIEW(i->data);
  }
  return nullptr;
}

namespace {

// Fixed calls whose texts travel as the function's arguments, never written into script.
constexpr const char* kSaveNoticeCall =
    "if (typeof window.engineSaveNotice === 'function') window.engineSaveNotice(kind, reason);";
constexpr const char* kKeyringNoticeCall =
    "if (typeof window.engineKeyringNotice === 'function') window.engineKeyringNotice(step, outcome, detail);";
constexpr const char* kPastedFileCall =
    "if (typeof window.enginePastedFile === 'function') window.enginePastedFile(request, name, outcome, detail);";
constexpr const char* kPastedFilesEndCall =
    "if (typeof window.enginePastedFilesEnd === 'function') window.enginePastedFilesEnd(request, count);";
constexpr const char* kShortcutNoticeCall =
    "if (typeof window.engineShortcutNotice === 'function') window.engineShortcutNotice(state, trigger);";

constexpr const char* kSelectionCall =
    "if (typeof window.engineSelection === 'function') window.engineSelection(text);";
constexpr const char* kHiddenCall = "if (typeof window.engineHidden === 'function') window.engineHidden(true);";
constexpr const char* kShownCall = "if (typeof window.engineHidden === 'function') window.engineHidden(false);";

using NamedText = std::pair<const char*, std::string>;

void call_page(WebKitWebView* view, const char* call, std::initializer_list<NamedText> texts,
               GAsyncReadyCallback done = nullptr) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  // A variant takes only UTF-8 (a reason is the system's text in the user's language).
  for (const auto& [name, text] : texts) {
    g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(to_valid_utf8(text).c_str()));
  }
  webkit_web_view_call_async_javascript_function(view, call, -1, g_variant_builder_end(&arguments), nullptr, nullptr,
                                                 nullptr, done, nullptr);
}

void on_page_let_go(GObject* view, GAsyncResult* result, gpointer) {
  // The outcome says nothing this process acts on; it is only collected. Whatever the page
  // did, what this process freed meanwhile goes back to the system.
  GErrorOut error;
  const auto value = GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  malloc_trim(0);
}

struct PendingKeyringNotice {
  KeyringNotice notice;
};

void delete_pending_keyring_notice(gpointer data, GClosure*) { delete static_cast<PendingKeyringNotice*>(data); }

void on_load_for_keyring(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* pending = static_cast<const PendingKeyringNotice*>(data);
  try {
    call_page(
        view, kKeyringNoticeCall,
        {{"step", pending->notice.step}, {"outcome", pending->notice.outcome}, {"detail", pending->notice.detail}});
  } catch (...) {
    // The page stays waiting until its own patience runs out, and says so.
  }
  // Once: the page's later loads are refused anyway. This frees `pending`.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_for_keyring), data);
}

struct PendingSelection {
  std::string text;
};

void delete_pending_selection(gpointer data, GClosure*) { delete static_cast<PendingSelection*>(data); }

void on_load_for_selection(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  try {
    call_page(view, kSelectionCall, {{"text", static_cast<const PendingSelection*>(data)->text}});
  } catch (...) {
    // The popup opens without the offer.
  }
  // Once: the page's later loads are refused anyway. This frees the text.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_for_selection), data);
}

}  // namespace

void tell_page_about_selection(GtkWindow* window, const std::string& text) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  if (webkit_web_view_is_loading(view)) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_for_selection), new PendingSelection{text},
                          delete_pending_selection, GConnectFlags{});
    return;
  }
  call_page(view, kSelectionCall, {{"text", text}});
}

void tell_page_about_save(GtkWindow* window, const SaveNotice& notice) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  call_page(view, kSaveNoticeCall, {{"kind", notice.kind}, {"reason", notice.reason}});
}

void tell_page_about_keyring(GtkWindow* window, const KeyringNotice& notice) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  if (webkit_web_view_is_loading(view)) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_for_keyring), new PendingKeyringNotice{notice},
                          delete_pending_keyring_notice, GConnectFlags{});
    return;
  }
  call_page(view, kKeyringNoticeCall, {{"step", notice.step}, {"outcome", notice.outcome}, {"detail", notice.detail}});
}

void tell_page_about_shortcut(GtkWindow* window, const std::string& state, const std::string& trigger) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  call_page(view, kShortcutNoticeCall, {{"state", state}, {"trigger", trigger}});
}

void tell_page_about_pasted_file(GtkWindow* window, std::uint32_t request, const PastedFile& file) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  call_page(
      view, kPastedFileCall,
      {{"request", std::to_string(request)}, {"name", file.name}, {"outcome", file.outcome}, {"detail", file.detail}});
}

void tell_page_pasted_files_end(GtkWindow* window, std::uint32_t request, std::size_t count) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  call_page(view, kPastedFilesEndCall, {{"request", std::to_string(request)}, {"count", std::to_string(count)}});
}

void tell_page_about_hiding(GtkWindow* window, bool hidden) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return;
  call_page(view, hidden ? kHiddenCall : kShownCall, {}, hidden ? on_page_let_go : nullptr);
}

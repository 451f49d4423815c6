// page_host: the chat page in the program's own web view, driven from a test.
//
// It starts through murmel's own start-up (run_popup: its own argv as launch arguments, LANG
// and the current directory for the catalogue, the storage file the arguments name, the same
// window, page and web view), without the instance toggle and with the storage key and IV taken from
// MURMEL_STORAGE_KEY / MURMEL_STORAGE_IV. Every page message is handled by the program's own
// handler (a "store=" really replaces the storage file) and is also printed on stdout.
//
// stdin, one JSON object a line:
//   {"id": N, "run": "BODY"}        BODY runs as an async function in the page; its result
//                                   (awaited when it is a promise) comes back as JSON
//   {"id": N, "snapshot": "PATH"}   the visible view as a PNG, transparency kept
//   {"id": N, "download": "URL"}    starts a download as the context menu's "Download Linked
//                                   File" does; replies once it has ended, with
//                                   {"error": TEXT or null, "destination": PATH or null}
//   {"id": N, "quit": true}         ends the host
// stdout, one JSON object a line:
//   {"loaded": true}                the page has finished loading
//   {"message": "TEXT"}             a page message, in posting order
//   {"shortcut_pressed": TOKEN}      the desktop's shortcut was pressed (TOKEN "" for none)
//   {"prefer_dark": BOOL}           GTK's gtk-application-prefer-dark-theme was set (what the
//                                   desktop's style changes are applied as)
//   {"context_menu": [ID, ...]}     a context menu was asked for: the stock action ids the
//                                   program left in it (the menu is then not shown)
//   {"reply": N, "result": VALUE}   or {"reply": N, "error": "TEXT"}
// End of input ends the host as well.
//
// PAGE_HOST_PRELUDE, when set, is a script of the test's own that runs before the page's first
// script: it can set what the page looks for at start-up (the pacer of the history's slices).
// PAGE_HOST_MOCK_CAPTURE=1 gives the view the web engine's mock capture devices (a microphone
// that plays a tone, a camera) in place of the machine's, which a test machine has none of.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "c_handle.hpp"
#include "event_loop.hpp"
#include "glib_handles.hpp"
#include "global_shortcut.hpp"
#include "page_template.hpp"
#include "paths.hpp"
#include "popup.hpp"
#include "startup.hpp"

namespace {

using GIOChannelPtr = CHandle<GIOChannel, g_io_channel_unref>;
using CairoSurface = CHandle<cairo_surface_t, cairo_surface_destroy>;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "page_host: %s\n", why.c_str());
  std::_Exit(2);
}

void emit(const nlohmann::json& line) {
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

template <std::size_t N>
std::array<std::uint8_t, N> ascii_setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value || std::string_view(value).size() != N)
    fail(std::string(name) + " must hold " + std::to_string(N) + " characters");
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(value[i]);
  return out;
}

void reply_error(long long id, const GErrorOut& error) {
  emit({{"reply", id}, {"error", error.message("unknown error")}});
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  const long long id = reinterpret_cast<std::intptr_t>(data);
  GErrorOut error;
  const auto value = GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) return reply_error(id, error);
  const GChars json{jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0)};
  nlohmann::json parsed = nullptr;
  if (json) parsed = nlohmann::json::parse(json.get(), nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  emit({{"reply", id}, {"result", parsed}});
}

struct SnapshotRequest {
  long long id;
  std::string path;
};

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<SnapshotRequest> request{static_cast<SnapshotRequest*>(data)};
  GErrorOut error;
  const CairoSurface surface{webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out())};
  if (!surface) return reply_error(request->id, error);
  if (cairo_surface_write_to_png(surface.get(), request->path.c_str()) != CAIRO_STATUS_SUCCESS) {
    emit({{"reply", request->id}, {"error", "the PNG could not be written"}});
    return;
  }
  emit({{"reply", request->id}, {"result", request->path}});
}

struct DownloadWatch {
  long long id;
  std::string error;
  bool failed = false;
};

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  watch->failed = true;
  watch->error = error && error->message ? error->message : "failed";
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  const std::unique_ptr<DownloadWatch> watch{static_cast<DownloadWatch*>(data)};
  const char* destination = webkit_download_get_destination(download);
  emit({{"reply", watch->id},
        {"result",
         {{"error", watch->failed ? nlohmann::json(watch->error) : nlohmann::json(nullptr)},
          {"destination", destination ? nlohmann::json(destination) : nlohmann::json(nullptr)}}}});
  g_object_unref(download);  // the reference download_uri gave
}

void start_download(WebKitWebView* view, long long id, const std::string& uri) {
  WebKitDownload* download = webkit_web_view_download_uri(view, uri.c_str());  // released when finished
  auto* watch = new DownloadWatch{id, {}};
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

// Connected after the program's own handler, so it sees the menu as the program leaves it.
void on_prefer_dark(GObject* settings, GParamSpec*, gpointer) {
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  emit({{"prefer_dark", dark != FALSE}});
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  nlohmann::json actions = nlohmann::json::array();
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(i->data)));
  }
  emit({{"context_menu", actions}});
  return TRUE;  // never shown: a menu would grab the pointer
}

void run_command(WebKitWebView* view, std::string_view line) {
  const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
  if (!command.is_object() || !command.contains("id") || !command["id"].is_number_integer()) {
    emit({{"reply", nullptr}, {"error", "not a command: " + std::string(line)}});
    return;
  }
  const long long id = command["id"].get<long long>();
  if (command.contains("run") && command["run"].is_string()) {
    const std::string body = command["run"].get<std::string>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done,
                                                   reinterpret_cast<gpointer>(static_cast<std::intptr_t>(id)));
  } else if (command.contains("snapshot") && command["snapshot"].is_string()) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, on_snapshot_done,
                                 new SnapshotRequest{id, command["snapshot"].get<std::string>()});
  } else if (command.contains("download") && command["download"].is_string()) {
    start_download(view, id, command["download"].get<std::string>());
  } else if (command.contains("quit")) {
    emit({{"reply", id}, {"result", true}});
    std::_Exit(0);
  } else {
    emit({{"reply", id}, {"error", "unknown command"}});
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  try {
    auto* view = static_cast<WebKitWebView*>(data);
    for (;;) {
      gchar* raw_line = nullptr;
      gsize length = 0;
      GErrorOut error;
      const GIOStatus status = g_io_channel_read_line(channel, &raw_line, &length, nullptr, error.out());
      const GChars line{raw_line};
      if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) std::_Exit(0);
      if (status == G_IO_STATUS_AGAIN) return TRUE;
      if (line && length > 0) run_command(view, std::string_view(line.get(), length));
      if (!(g_io_channel_get_buffer_condition(channel) & G_IO_IN)) return TRUE;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

std::string with_prelude(std::string page) {
  const char* prelude = std::getenv("PAGE_HOST_PRELUDE");
  if (!prelude || *prelude == '\0') return page;
  const std::size_t head = page.find("<head>");
  if (head == std::string::npos) fail("the page has no <head>");
  page.insert(head + std::string_view("<head>").size(), std::string("<script>") + prelude + "</script>");
  return page;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) emit({{"loaded", true}});
}

}  // namespace

int main(int argc, char** argv) {
  const StorageKey key = ascii_setting<32>("MURMEL_STORAGE_KEY");
  const StorageIv iv = ascii_setting<16>("MURMEL_STORAGE_IV");
  const LaunchPlan plan =
      plan_launch(parse_launch_arguments(collect_launch_arguments(argc, argv)), process_environment());

  PopupHooks hooks;
  // No copy is kept ready here: a close ends the host (a save still waiting finished first), as
  // it ends a popup with the setting off.
  hooks.on_close = [] { leave_process(0); };
  // The desktop's shortcut is asked for as the program asks for it, and what the desktop made
  // of it reaches the page the same way; a press is only shown to the test.
  static GtkWindow* popup = nullptr;
  static GlobalShortcut shortcut(
      [](const std::optional<std::string>& token) {
        emit({{"shortcut_pressed", token.value_or("")}});
      },
      [](const ShortcutNotice& notice) {
        if (popup) tell_page_about_shortcut(popup, notice.state, notice.trigger);
      });
  hooks.on_window = [](GtkWindow* window) { popup = window; };
  hooks.on_keep_ready = [](bool on) {
    if (on) {
      shortcut.start();
    } else {
      shortcut.stop();
    }
  };
  // Every message is shown to the test first, then handled exactly as the program does.
  hooks.wrap_handler = [](PageMessageHandler handle) -> PageMessageHandler {
    return [handle = std::move(handle)](std::string_view text) {
      emit({{"message", std::string(text)}});
      handle(text);
    };
  };
  hooks.filter_page = with_prelude;
  hooks.on_view = [](GtkWidget* view) {
    const char* mock = std::getenv("PAGE_HOST_MOCK_CAPTURE");
    if (mock && std::string_view(mock) == "1") {
      webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_prefer_dark), nullptr);
    static const GIOChannelPtr input{g_io_channel_unix_new(STDIN_FILENO)};
    g_io_add_watch(input.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, view);
  };
  const PopupFailure failure = run_popup(plan, kPageTemplate, kPageLibraries, key, iv, hooks);
  fail(failure.description);
}

// The floor of the start-up benchmark: the least a program can do that still shows a web page
// the way murmel does. Same toolkit, same window attributes, same web view settings and the
// same kind of message channel, but a trivial page whose first script asks for the window
// changes that mark the end of murmel's start-up. Whatever murmel costs beyond this is ours.
//
// usage: murmel_floor [resize payload ...]   (default: "0,425" after "popout=")
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include <webkit2/webkit2.h>

#include "glib_handles.hpp"

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) { _exit(0); }

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void on_activate(GApplication*, gpointer) {}

constexpr const char* kIpcScript = R"js((() => {
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const ipc = Object.freeze({ postMessage(x) { post(x); } });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, configurable: false });
})();)js";

// Only the two messages the trivial page sends; no parsing beyond what they need.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  const GChars raw{jsc_value_to_string(webkit_javascript_result_get_js_value(result))};
  if (!raw) return;
  const std::string_view text(raw.get());
  if (text.starts_with("popout=")) {
    gtk_window_set_decorated(window, TRUE);
  } else if (text.starts_with("resize=")) {
    const std::string payload(text.substr(7));
    const std::size_t comma = payload.find(',');
    if (comma == std::string::npos) return;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    const int want_w = payload.substr(0, comma) == "0" ? width : std::atoi(payload.c_str());
    const int want_h = std::atoi(payload.c_str() + comma + 1);
    if (want_w > 0 && want_h > 0) gtk_window_resize(window, want_w, want_h);
  }
}

std::string trivial_page(int argc, char** argv) {
  std::string posts;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) posts += std::string("window.ipc.postMessage(\"") + argv[i] + "\");";
  } else {
    posts = "window.ipc.postMessage(\"popout=\");window.ipc.postMessage(\"resize=0,425\");";
  }
  return "<html><head><meta charset=\"utf-8\"></head><body style=\"background:transparent\">"
         "<input id=\"chat\" type=\"text\"><script>" +
         posts + "document.getElementById(\"chat\").focus();</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
    return 1;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  if (!g_application_register(G_APPLICATION(app), nullptr, nullptr)) return 1;

  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Floor");
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, 500, 250);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, visual);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_window_set_decorated(window, FALSE);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  gtk_widget_show_all(widget);
  gtk_window_move(window, 100, 0);

  const auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message), window);
  webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");
  WebKitUserScript* script = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  const auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                            "settings", settings.get(), nullptr));
  const GdkRGBA transparent{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &transparent);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  const std::string page = trivial_page(argc, argv);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);

  _exit(g_application_run(G_APPLICATION(app), 0, nullptr));
}

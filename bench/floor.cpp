// The floor of the start-up benchmark: the least a program can do that still shows a web page
// the way murmel does. Same toolkit, same window attributes, and the program's own see-through
// window, WebKit renderer, web view settings and message channel (the functions murmel's
// start-up calls), but a trivial page whose first script asks for the window changes that mark
// the end of murmel's start-up. Whatever murmel costs beyond this is ours.
//
// usage: murmel_floor [resize payload ...]   (default: "0,595" after "popout=")
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include <webkit2/webkit2.h>

#include "glib_handles.hpp"
#include "popup_window.hpp"
#include "web_view.hpp"

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) { _exit(0); }

void on_activate(GApplication*, gpointer) {}

// Only the two messages the trivial page sends; no parsing beyond what they need.
void handle_message(GtkWindow* window, std::string_view text) {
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
    posts = "window.ipc.postMessage(\"popout=\");window.ipc.postMessage(\"resize=0,595\");";
  }
  return "<html><head><meta charset=\"utf-8\"></head><body style=\"background:transparent\">"
         "<input id=\"chat\" type=\"text\"><script>" +
         posts + "document.getElementById(\"chat\").focus();</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  choose_plain_rendering();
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
  make_see_through(widget);
  gtk_window_set_decorated(window, FALSE);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  gtk_widget_show_all(widget);
  gtk_window_move(window, 100, 0);

  std::string error;
  const auto content = new_page_channel([window](std::string_view text) { handle_message(window, text); }, error);
  if (!content) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  const auto settings = new_view_settings();
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  const GdkRGBA transparent{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &transparent);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  const std::string page = trivial_page(argc, argv);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);

  _exit(g_application_run(G_APPLICATION(app), 0, nullptr));
}

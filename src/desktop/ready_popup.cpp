// The waiting side of the ready socket. Everything runs on the main thread; the only source
// it adds to the loop is the listening socket, so a hidden popup sleeps until someone calls.
#include "ready_popup.hpp"

#include <string>
#include <utility>

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include "layer_surface.hpp"
#include "window_placement.hpp"

namespace {

struct ReadyPopup {
  GtkWindow* window = nullptr;
  ReadyLaunch launch;
  std::string context;  // the launch's, once listening
  FileDescriptor listener;
  ino_t inode = 0;
  guint source = 0;
};

// Lives for the rest of the run, like the window it refers to.
ReadyPopup* g_ready = nullptr;

// A start writes its request right after connecting, so it is there at once; the bound only
// keeps a caller that says nothing from holding up the popup.
constexpr int kRequestWaitMs = 100;

std::optional<ShowRequest> read_request(int fd) {
  timeval wait{0, kRequestWaitMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string line;
  char buffer[kMaxReadyLine];
  while (line.size() <= kMaxReadyLine && line.find('\n') == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return parse_show_request(line);
}

// The window that shows the popup: a layer popup that popped out shows in a toplevel.
GtkWindow* shown_window() { return shown_popup_window(g_ready->window); }

void hide_popup() { gtk_widget_hide(GTK_WIDGET(shown_window())); }

void show_popup(const std::optional<LaunchPosition>& position) {
  GtkWindow* window = shown_window();
  // Placed afresh: where it stood beside the pointer last time counts no more.
  release_from_pointer(window);
  place_popup_window(window, position);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void serve(int fd) {
  const auto uid = peer_uid(fd);
  if (!uid || *uid != ::getuid()) return;
  const auto request = read_request(fd);
  if (!request) return;
  const bool showing = gtk_widget_get_visible(GTK_WIDGET(shown_window()));
  const ReadyAnswer answer = decide_request(showing, request->context == g_ready->context);
  if (answer == ReadyAnswer::Hidden) hide_popup();
  if (answer == ReadyAnswer::Shown) show_popup(request->position);
  if (answer == ReadyAnswer::Declined) {
    // The new start takes over this name; the page has saved everything it holds.
    withdraw_ready_socket(*g_ready->launch.socket_path, g_ready->inode);
  }
  const std::string_view text = format_ready_answer(answer);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (answer == ReadyAnswer::Declined) _exit(0);
}

gboolean on_ready_connection(gint listener, GIOCondition, gpointer) {
  try {
    for (;;) {
      const FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) break;
      serve(connection.get());
    }
  } catch (...) {
    // A request that cannot be served gets no answer: its start treats this copy as hung.
  }
  return G_SOURCE_CONTINUE;
}

void stop_listening() {
  if (g_ready->source != 0) g_source_remove(g_ready->source);
  g_ready->source = 0;
  if (g_ready->listener && g_ready->launch.socket_path) withdraw_ready_socket(*g_ready->launch.socket_path, g_ready->inode);
  g_ready->listener = FileDescriptor();
}

}  // namespace

void prepare_ready_popup(GtkWindow* window, ReadyLaunch launch) {
  g_ready = new ReadyPopup{window, std::move(launch), {}, {}, 0, 0};
}

void keep_popup_ready(bool on) {
  if (!g_ready) return;
  if (!on) {
    stop_listening();
    return;
  }
  if (g_ready->listener || !g_ready->launch.socket_path) return;
  const std::string& path = *g_ready->launch.socket_path;
  if (!prepare_ready_folder(path)) return;
  if (g_ready->context.empty()) g_ready->context = g_ready->launch.context();
  g_ready->listener = listen_ready_socket(path, g_ready->inode);
  if (!g_ready->listener) return;
  g_ready->source = g_unix_fd_add(g_ready->listener.get(), G_IO_IN, on_ready_connection, nullptr);
}

void close_popup() {
  // A copy no start can find any more (another one kept ready took the name) would wait for
  // nobody: it ends as an ordinary popup does.
  if (g_ready && g_ready->listener && names_ready_socket(*g_ready->launch.socket_path, g_ready->inode)) {
    hide_popup();
    return;
  }
  _exit(0);
}

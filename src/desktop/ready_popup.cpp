// The waiting side of the ready socket. Everything runs on the main thread; the sources it
// adds to the loop are the listening socket and, while a start is saying what it wants, that
// connection and its deadline, so a hidden popup sleeps until someone calls.
#include "ready_popup.hpp"

#include <list>
#include <memory>
#include <string>
#include <utility>

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event_loop.hpp"
#include "layer_surface.hpp"
#include "window_placement.hpp"

namespace {

// A connection whose request has not all arrived yet: read from the loop as it comes, never
// waited for, and dropped when its deadline passes first.
struct Caller {
  FileDescriptor connection;
  std::string line;
  guint watch = 0;
  guint deadline = 0;
};

struct ReadyPopup {
  GtkWindow* window = nullptr;
  ReadyLaunch launch;
  std::string context;  // the launch's, once listening
  FileDescriptor listener;
  ino_t inode = 0;
  guint source = 0;
  std::list<std::unique_ptr<Caller>> callers;  // oldest first
};

// Lives for the rest of the run, like the window it refers to.
ReadyPopup* g_ready = nullptr;

// A start writes its request right after connecting, so all of it is there at once; the
// deadline, one for the whole request, only keeps a caller that dribbles or says nothing from
// holding a connection. Well inside the start's own kReadyAnswerMs.
constexpr guint kRequestWaitMs = 100;
// Callers read at the same time; a new one beyond these drops the oldest, since a start that
// is really waiting is the newest.
constexpr std::size_t kMaxCallers = 16;

// The window that shows the popup: a layer popup that popped out shows in a toplevel.
GtkWindow* shown_window() { return shown_popup_window(g_ready->window); }

void hide_popup() { gtk_widget_hide(GTK_WIDGET(shown_window())); }

void show_popup(const std::optional<LaunchPosition>& position) {
  GtkWindow* window = shown_window();
  // Placed afresh: where it stood beside the pointer last time counts no more.
  release_from_pointer(window);
  // Shown once it stands where it belongs (a layer popup may first look for the pointer).
  place_popup_window(window, position, [window] {
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  });
}

void serve(int fd, const ShowRequest& request) {
  const bool showing = gtk_widget_get_visible(GTK_WIDGET(shown_window()));
  const ReadyAnswer answer = decide_request(showing, request.context == g_ready->context);
  if (answer == ReadyAnswer::Hidden) hide_popup();
  if (answer == ReadyAnswer::Shown) show_popup(request.position);
  if (answer == ReadyAnswer::Declined) {
    // The new start takes over this name; the page has saved everything it holds.
    withdraw_ready_socket(*g_ready->launch.socket_path, g_ready->inode);
  }
  // A few bytes into a connection that has sent and not read: the buffer has room for them.
  const std::string_view text = format_ready_answer(answer);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (answer == ReadyAnswer::Declined) leave_process(0);
}

// Removes the caller's sources (those still attached) and closes its connection.
void drop_caller(Caller* caller) {
  if (caller->watch != 0) g_source_remove(caller->watch);
  if (caller->deadline != 0) g_source_remove(caller->deadline);
  g_ready->callers.remove_if([caller](const std::unique_ptr<Caller>& c) { return c.get() == caller; });
}

gboolean on_caller_readable(gint fd, GIOCondition, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  try {
    const RequestRead read = read_available(fd, caller->line);
    if (read == RequestRead::Waiting) return G_SOURCE_CONTINUE;
    caller->watch = 0;  // ends with this return
    const auto request = read == RequestRead::Line ? parse_show_request(caller->line) : std::nullopt;
    if (request) serve(fd, *request);
  } catch (...) {
    // A request that cannot be served gets no answer: its start treats this copy as hung.
    caller->watch = 0;
  }
  drop_caller(caller);
  return G_SOURCE_REMOVE;
}

gboolean on_caller_deadline(gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  caller->deadline = 0;  // ends with this return
  drop_caller(caller);
  return G_SOURCE_REMOVE;
}

void add_caller(FileDescriptor connection) {
  if (g_ready->callers.size() >= kMaxCallers) drop_caller(g_ready->callers.front().get());
  auto caller = std::make_unique<Caller>();
  caller->connection = std::move(connection);
  caller->watch = g_unix_fd_add(caller->connection.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                on_caller_readable, caller.get());
  caller->deadline = g_timeout_add(kRequestWaitMs, on_caller_deadline, caller.get());
  g_ready->callers.push_back(std::move(caller));
}

gboolean on_ready_connection(gint listener, GIOCondition, gpointer) {
  try {
    for (;;) {
      FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) break;
      const auto uid = peer_uid(connection.get());
      if (uid && *uid == ::getuid()) add_caller(std::move(connection));
    }
  } catch (...) {
    // Whoever was being taken in gets no answer and treats this copy as hung.
  }
  return G_SOURCE_CONTINUE;
}

void stop_listening() {
  if (g_ready->source != 0) g_source_remove(g_ready->source);
  g_ready->source = 0;
  if (g_ready->listener && g_ready->launch.socket_path) withdraw_ready_socket(*g_ready->launch.socket_path, g_ready->inode);
  g_ready->listener = FileDescriptor();
  // Their starts hear nothing and go on as they would with a hung copy.
  while (!g_ready->callers.empty()) drop_caller(g_ready->callers.front().get());
}

}  // namespace

void prepare_ready_popup(GtkWindow* window, ReadyLaunch launch) {
  g_ready = new ReadyPopup{window, std::move(launch), {}, {}, 0, 0, {}};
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
  leave_process(0);
}

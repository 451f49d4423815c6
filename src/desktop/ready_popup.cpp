// The waiting side of the ready socket. Everything runs on the main thread; the only source
// it adds to the loop is the listening socket, so a hidden popup sleeps until someone calls.
#include "ready_popup.hpp"

#include <string>
#include <utility>

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include "window_focus.hpp"
#include "window_placement.hpp"

namespace {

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

}  // namespace

ReadyPopup::ReadyPopup(ReadyLaunch launch) : launch_(std::move(launch)) {}

void ReadyPopup::attach(GtkWindow* window) { window_ = window; }

void ReadyPopup::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void ReadyPopup::show(const std::optional<LaunchPosition>& position, const std::optional<std::string>& token) {
  // Placed afresh: where it stood beside the pointer last time counts no more.
  release_from_pointer(window_);
  place_popup_window(window_, position);
  present_with_token(window_, token);
}

void ReadyPopup::serve(int fd) {
  const auto uid = peer_uid(fd);
  if (!uid || *uid != ::getuid()) return;
  const auto request = read_request(fd);
  if (!request) return;
  const bool showing = gtk_widget_get_visible(GTK_WIDGET(window_));
  const ReadyAnswer answer = decide_request(showing, request->context == context_);
  if (answer == ReadyAnswer::Hidden) hide();
  if (answer == ReadyAnswer::Shown) show(request->position, request->token);
  if (answer == ReadyAnswer::Declined) {
    // The new start takes over this name; the page has saved everything it holds.
    withdraw_ready_socket(*launch_.socket_path, inode_);
  }
  const std::string_view text = format_ready_answer(answer);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (answer == ReadyAnswer::Declined) _exit(0);
}

gboolean ReadyPopup::on_connection(gint listener, GIOCondition, gpointer self) {
  try {
    for (;;) {
      const FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) break;
      static_cast<ReadyPopup*>(self)->serve(connection.get());
    }
  } catch (...) {
    // A request that cannot be served gets no answer: its start treats this copy as hung.
  }
  return G_SOURCE_CONTINUE;
}

void ReadyPopup::stop_listening() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  if (listener_ && launch_.socket_path) withdraw_ready_socket(*launch_.socket_path, inode_);
  listener_ = FileDescriptor();
}

void ReadyPopup::keep_ready(bool on) {
  if (!window_) return;
  if (!on) {
    stop_listening();
    return;
  }
  if (listener_ || !launch_.socket_path) return;
  const std::string& path = *launch_.socket_path;
  if (!prepare_ready_folder(path)) return;
  if (context_.empty()) context_ = launch_.context();
  listener_ = listen_ready_socket(path, inode_);
  if (!listener_) return;
  source_ = g_unix_fd_add(listener_.get(), G_IO_IN, on_connection, this);
}

void ReadyPopup::close() {
  // A copy no start can find any more (another one kept ready took the name) would wait for
  // nobody: it ends as an ordinary popup does.
  if (window_ && listener_ && names_ready_socket(*launch_.socket_path, inode_)) {
    hide();
    return;
  }
  _exit(0);
}

void ReadyPopup::toggle(const std::optional<std::string>& token) {
  if (!window_) return;
  if (decide_request(gtk_widget_get_visible(GTK_WIDGET(window_)), true) == ReadyAnswer::Hidden) {
    hide();
  } else {
    show(std::nullopt, token);
  }
}

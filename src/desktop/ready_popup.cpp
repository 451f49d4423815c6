// The waiting side of the ready socket. Everything runs on the main thread; the sources it
// adds to the loop are the listening socket and, while a start is saying what it wants, that
// connection and its deadline, so a hidden popup sleeps until someone calls.
#include "ready_popup.hpp"

#include <string>
#include <utility>

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event_loop.hpp"
#include "layer_surface.hpp"
#include "window_focus.hpp"
#include "window_placement.hpp"

namespace {

// A start writes its request right after connecting, so all of it is there at once; the
// deadline, one for the whole request, only keeps a caller that dribbles or says nothing from
// holding a connection. Well inside the start's own kReadyAnswerMs.
constexpr guint kRequestWaitMs = 100;
// Callers read at the same time; a new one beyond these drops the oldest, since a start that
// is really waiting is the newest.
constexpr std::size_t kMaxCallers = 16;

}  // namespace

// Read from the loop as it comes, never waited for, and dropped when its deadline passes first.
struct ReadyPopup::Caller {
  ReadyPopup* owner = nullptr;
  FileDescriptor connection;
  std::string line;
  guint watch = 0;
  guint deadline = 0;
};

ReadyPopup::ReadyPopup(ReadyLaunch launch, std::function<void(bool hidden)> on_hidden)
    : launch_(std::move(launch)), on_hidden_(std::move(on_hidden)) {}

ReadyPopup::~ReadyPopup() = default;

void ReadyPopup::attach(GtkWindow* window) { window_ = window; }

GtkWindow* ReadyPopup::shown_window() const { return shown_popup_window(window_); }

void ReadyPopup::hide() {
  gtk_widget_hide(GTK_WIDGET(shown_window()));
  if (on_hidden_) on_hidden_(true);
}

void ReadyPopup::before_show(std::function<void(std::function<void()>)> hook) { before_show_ = std::move(hook); }

void ReadyPopup::show(const std::optional<LaunchPosition>& position, const std::optional<std::string>& token) {
  GtkWindow* window = shown_window();
  auto place = [this, window, position, token] {
    // Placed afresh: where it stood beside the pointer last time counts no more.
    release_from_pointer(window);
    // Shown once it stands where it belongs (a layer popup may first look for the pointer).
    place_popup_window(window, position, [this, window, token] {
      present_with_token(window, token);
      if (on_hidden_) on_hidden_(false);
    });
  };
  if (before_show_) {
    before_show_(std::move(place));
  } else {
    place();
  }
}

void ReadyPopup::serve(int fd, const ShowRequest& request) {
  const bool showing = gtk_widget_get_visible(GTK_WIDGET(shown_window()));
  const ReadyAnswer answer = decide_request(showing, request.context == context_);
  if (answer == ReadyAnswer::Hidden) hide();
  if (answer == ReadyAnswer::Shown) show(request.position, request.token);
  if (answer == ReadyAnswer::Declined) {
    // The new start takes over this name; the page has saved everything it holds.
    withdraw_ready_socket(*launch_.socket_path, inode_);
  }
  // A few bytes into a connection that has sent and not read: the buffer has room for them.
  const std::string_view text = format_ready_answer(answer);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (answer == ReadyAnswer::Declined) leave_process(0);
}

// Removes the caller's sources (those still attached) and closes its connection.
void ReadyPopup::drop_caller(Caller* caller) {
  if (caller->watch != 0) g_source_remove(caller->watch);
  if (caller->deadline != 0) g_source_remove(caller->deadline);
  callers_.remove_if([caller](const std::unique_ptr<Caller>& c) { return c.get() == caller; });
}

gboolean ReadyPopup::on_caller_readable(gint fd, GIOCondition, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  ReadyPopup& self = *caller->owner;
  try {
    const RequestRead read = read_available(fd, caller->line);
    if (read == RequestRead::Waiting) return G_SOURCE_CONTINUE;
    caller->watch = 0;  // ends with this return
    const auto request = read == RequestRead::Line ? parse_show_request(caller->line) : std::nullopt;
    if (request) self.serve(fd, *request);
  } catch (...) {
    // A request that cannot be served gets no answer: its start treats this copy as hung.
    caller->watch = 0;
  }
  self.drop_caller(caller);
  return G_SOURCE_REMOVE;
}

gboolean ReadyPopup::on_caller_deadline(gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  caller->deadline = 0;  // ends with this return
  caller->owner->drop_caller(caller);
  return G_SOURCE_REMOVE;
}

void ReadyPopup::add_caller(FileDescriptor connection) {
  if (callers_.size() >= kMaxCallers) drop_caller(callers_.front().get());
  auto caller = std::make_unique<Caller>();
  caller->owner = this;
  caller->connection = std::move(connection);
  caller->watch = g_unix_fd_add(caller->connection.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                on_caller_readable, caller.get());
  caller->deadline = g_timeout_add(kRequestWaitMs, on_caller_deadline, caller.get());
  callers_.push_back(std::move(caller));
}

gboolean ReadyPopup::on_connection(gint listener, GIOCondition, gpointer self) {
  try {
    for (;;) {
      FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) break;
      const auto uid = peer_uid(connection.get());
      if (uid && *uid == ::getuid()) static_cast<ReadyPopup*>(self)->add_caller(std::move(connection));
    }
  } catch (...) {
    // Whoever was being taken in gets no answer and treats this copy as hung.
  }
  return G_SOURCE_CONTINUE;
}

void ReadyPopup::stop_listening() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  if (listener_ && launch_.socket_path) withdraw_ready_socket(*launch_.socket_path, inode_);
  listener_ = FileDescriptor();
  // Their starts hear nothing and go on as they would with a hung copy.
  while (!callers_.empty()) drop_caller(callers_.front().get());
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
  leave_process(0);
}

void ReadyPopup::toggle(const std::optional<std::string>& token) {
  if (!window_) return;
  if (decide_request(gtk_widget_get_visible(GTK_WIDGET(shown_window())), true) == ReadyAnswer::Hidden) {
    hide();
  } else {
    show(std::nullopt, token);
  }
}

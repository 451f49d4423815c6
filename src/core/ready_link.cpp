#include "ready_link.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <variant>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "file_read.hpp"
#include "paths.hpp"
#include "toggle.hpp"

namespace {

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One line from `fd` before the deadline; nullopt on a timeout, an error or an end without
// a line feed.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[kMaxReadyLine];
  while (line.size() <= kMaxReadyLine) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (line.find('\n') != std::string::npos) return line;
  }
  return std::nullopt;
}

// Connects the non-blocking `fd`, trying again while the listener's backlog is full (EAGAIN),
// until the deadline.
bool connect_before(int fd, const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
  constexpr int kRetryMs = 5;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) break;
    if (errno != EAGAIN) return false;
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    ::poll(nullptr, 0, left < kRetryMs ? left : kRetryMs);
  }
  pollfd writable{fd, POLLOUT, 0};
  int polled = 0;
  do {
    polled = ::poll(&writable, 1, remaining_ms(deadline));
  } while (polled < 0 && errno == EINTR);
  int error = 0;
  socklen_t size = sizeof error;
  return polled > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

std::optional<ProcessEntry> read_process(pid_t pid) {
  FileReadResult read = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
  const auto* text = std::get_if<std::string>(&read);
  return text ? parse_proc_stat(*text) : std::nullopt;
}

// Owned by this user: /proc/PID belongs to the process's effective user.
bool owned_by_me(pid_t pid) {
  struct stat info {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

std::optional<std::string> ready_socket_path(std::optional<std::string_view> runtime_dir) {
  if (!runtime_dir || runtime_dir->empty() || runtime_dir->front() != '/') return std::nullopt;
  std::string path(*runtime_dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/murmel/ready";
}

bool ready_folder_is_private(const std::string& socket_path) {
  struct stat info {};
  if (::lstat(parent_folder(socket_path).c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

bool prepare_ready_folder(const std::string& socket_path) {
  if (::mkdir(parent_folder(socket_path).c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ready_folder_is_private(socket_path);
}

ReadyLaunch ready_launch(const LaunchPlan& plan, std::string_view page_template, const StorageKey& key,
                         const StorageIv& iv) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ReadyLaunch launch;
  launch.socket_path = ready_socket_path(runtime ? std::optional<std::string_view>(runtime) : std::nullopt);
  launch.position = plan.args.position;
  launch.context = [plan, directory = read_current_directory(), page_template, key, iv] {
    return launch_context(plan, directory, page_template, key, iv);
  };
  launch.activation_token = take_activation_token();
  return launch;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

ReachResult reach_waiting_copy(const std::string& socket_path, const ShowRequest& request, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  ReachResult result;
  sockaddr_un address{};
  // Only a copy of ours can listen in a folder that is ours alone; in anyone else's (a shared
  // runtime directory where another user made murmel/ first) nobody is asked.
  if (!ready_folder_is_private(socket_path) || !fill_address(socket_path, address)) return result;
  const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || !connect_before(fd.get(), address, deadline)) return result;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials ||
      credentials.uid != ::getuid()) {
    return result;  // not ours to ask, nor to end
  }
  result.peer = credentials.pid;
  result.outcome = ReachOutcome::Silent;
  const std::string line = format_show_request(request);
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return result;
  const auto answer = read_line(fd.get(), deadline);
  if (!answer) return result;
  result.answer = parse_ready_answer(*answer);
  if (result.answer) result.outcome = ReachOutcome::Answered;
  return result;
}

RequestRead read_available(int fd, std::string& line) {
  char buffer[kMaxReadyLine];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RequestRead::Waiting;
    if (got <= 0) return RequestRead::Dropped;
    switch (gather_line(line, std::string_view(buffer, static_cast<std::size_t>(got)))) {
      case LineState::Incomplete: continue;
      case LineState::Complete: return RequestRead::Line;
      case LineState::TooLong: return RequestRead::Dropped;
    }
  }
}

namespace {

// Sends SIGKILL to `peer` when `kill` and it is still a copy of this program of this user
// (by its stat line and owner), then waits up to `wait_ms` for it to end. Returns whether it
// has ended (or was never there).
bool end_waiting_copy(pid_t peer, bool kill, int wait_ms) {
  if (peer <= 0) return true;
  const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, peer, 0u)));
  if (!pidfd) return errno == ESRCH;
  if (kill) {
    const auto entry = read_process(peer);
    if (!entry || entry->name != kProgramName || !owned_by_me(peer)) return false;
    signal_copy(*entry);
  }
  // A pidfd becomes readable when its process has ended, whoever its parent is.
  pollfd ended{pidfd.get(), POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&ended, 1, wait_ms);
  } while (polled < 0 && errno == EINTR);
  return polled > 0;
}

}  // namespace

bool meet_waiting_copy(const ReadyLaunch& launch) {
  // Most starts find no socket at all (the setting is off): they need no context.
  struct stat info {};
  if (!launch.socket_path || ::lstat(launch.socket_path->c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return true;
  const ReachResult reached = reach_waiting_copy(
      *launch.socket_path, ShowRequest{launch.position, launch.context(), launch.activation_token}, kReadyAnswerMs);
  switch (decide_start(reached.outcome, reached.answer)) {
    case StartAction::Toggle: return true;
    case StartAction::EndShown: _exit(0);
    case StartAction::EndHidden: _exit(1);
    case StartAction::FreshAfterEnd:
      // It ends on its own right after answering; one that lingers is ended as a hung one.
      if (!end_waiting_copy(reached.peer, false, kReadyAnswerMs)) end_waiting_copy(reached.peer, true, 1000);
      return false;
    case StartAction::ReplaceCopy: end_waiting_copy(reached.peer, true, 1000); return false;
  }
  return true;
}

FileDescriptor listen_ready_socket(const std::string& socket_path, ino_t& inode) {
  const std::string fresh = socket_path + "." + std::to_string(::getpid());
  sockaddr_un address{};
  if (!fill_address(fresh, address)) return {};
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  ::unlink(fresh.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  struct stat info {};
  if (::listen(fd.get(), 8) != 0 || ::lstat(fresh.c_str(), &info) != 0 ||
      ::rename(fresh.c_str(), socket_path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return {};
  }
  inode = info.st_ino;
  return fd;
}

bool names_ready_socket(const std::string& socket_path, ino_t inode) {
  struct stat info {};
  return ::lstat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode;
}

void withdraw_ready_socket(const std::string& socket_path, ino_t inode) {
  if (names_ready_socket(socket_path, inode)) ::unlink(socket_path.c_str());
}

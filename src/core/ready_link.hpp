// The ready socket: where a copy kept in memory waits for the next start, and how a start
// reaches it. Plain POSIX; the waiting side's event loop lives in the desktop layer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "fd.hpp"
#include "ready_protocol.hpp"

// How long a start waits for the waiting copy's answer before it treats it as hung.
inline constexpr int kReadyAnswerMs = 300;

// $XDG_RUNTIME_DIR/murmel/ready for an absolute `runtime_dir`; nullopt when it is unset,
// empty or relative (then no copy waits and the toggle alone decides).
std::optional<std::string> ready_socket_path(std::optional<std::string_view> runtime_dir);

// Whether the socket's folder (the path's parent) is a real directory (no link), owned by
// this user and open to nobody else. False when it cannot be read.
bool ready_folder_is_private(const std::string& socket_path);

// Makes the socket's folder (the path's parent) if missing, mode 0700. True only when it is
// then a real directory (no link), owned by this user, and open to nobody else.
bool prepare_ready_folder(const std::string& socket_path);

// Everything a start needs to meet a waiting copy, and to become one.
struct ReadyLaunch {
  std::optional<std::string> socket_path;  // nullopt: no runtime directory to wait in
  std::optional<LaunchPosition> position;  // the position arguments of this start
  // launch_context of this start. Worked out only when it is needed, a copy waiting or this
  // one about to wait: it digests the whole page template.
  std::function<std::string()> context;
  // The activation token this start was given: a waiting copy is handed it, or this start's
  // own popup presents it.
  std::optional<std::string> activation_token;
};

// This process's ready launch: XDG_RUNTIME_DIR, the current directory, the plan (copied, with
// the key and IV; `page_template` must outlive the result) and the activation token, which it
// takes out of the environment (take_activation_token).
ReadyLaunch ready_launch(const LaunchPlan& plan, std::string_view page_template, const StorageKey& key,
                         const StorageIv& iv);

struct ReachResult {
  ReachOutcome outcome = ReachOutcome::NoCopy;
  std::optional<ReadyAnswer> answer;
  pid_t peer = 0;  // the waiting copy's process (its SO_PEERCRED), when connected
};

// Checks the socket's folder (ready_folder_is_private), connects without blocking, checks that
// whoever listens is this user (SO_PEERCRED), sends `request` and waits for one answer line,
// all within `timeout_ms`. NoCopy when the folder is not private, there is no socket, nobody
// listens, the connection is not taken in time (a full backlog) or the listener is another
// user's; Silent when connected without a well-formed answer in time.
ReachResult reach_waiting_copy(const std::string& socket_path, const ShowRequest& request, int timeout_ms);

// What a start does about a waiting copy, before the toggle: ends the process with 0 when the
// copy showed itself, with 1 when it hid; otherwise returns true when the toggle is still to
// run (no copy waits) and false when a waiting copy was replaced and the start is to go on
// fresh without the toggle.
bool meet_waiting_copy(const ReadyLaunch& launch);

// A listening socket at `socket_path` (after prepare_ready_folder), non-blocking and
// close-on-exec, put in place atomically over any stale one; empty on any failure. `inode`
// receives what the path names afterwards, for withdraw_ready_socket.
FileDescriptor listen_ready_socket(const std::string& socket_path, ino_t& inode);

// Whether `socket_path` still names the socket listen_ready_socket made (its `inode`): another
// copy kept ready may have put its own in place since.
bool names_ready_socket(const std::string& socket_path, ino_t inode);

// Removes the socket's name, unless it now names another copy's socket (not `inode`).
void withdraw_ready_socket(const std::string& socket_path, ino_t inode);

enum class RequestRead {
  Waiting,  // nothing more for now: call again when the socket is readable
  Line,     // `line` holds a whole line (its line feed included)
  Dropped,  // too long, or the caller hung up or the read failed before a line feed
};

// Reads whatever the non-blocking connection `fd` holds now into `line` (gather_line), never
// waiting for more.
RequestRead read_available(int fd, std::string& line);

// The user id of the process at the other end of a connected Unix socket; nullopt when unknown.
std::optional<uid_t> peer_uid(int fd);

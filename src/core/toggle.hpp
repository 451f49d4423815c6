// The instance toggle: a second start closes the running copy instead of opening another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

inline constexpr std::string_view kProgramName = "murmel";

struct ProcessEntry {
  std::string name;  // the kernel's short command name
  pid_t id = 0;
  std::optional<pid_t> parent_id;           // absent when the system reports 0 or nothing usable
  std::optional<uid_t> real_uid;            // absent when it could not be read
  bool zombie = false;                      // already ended, waiting for its parent
  std::optional<std::uint64_t> start_time;  // clock ticks after boot; absent when not given
};

// One /proc/PID/stat line: the name between the first "(" and the last ")", then state and
// parent id after it (names may hold blanks and parentheses), and the start time (field 22)
// when the line goes that far. nullopt when malformed.
std::optional<ProcessEntry> parse_proc_stat(std::string_view stat);

// One snapshot of every process; the real uid is read only for entries named `murmel`.
std::vector<ProcessEntry> snapshot_processes();

// The entries to signal: never this process itself; named exactly `murmel`, owned by this user as far as can be read (an
// owner that could not be read is never a target), still running, whose parent is neither
// this process nor this process's parent nor another `murmel` entry (or is unknown).
std::vector<ProcessEntry> entries_to_signal(const std::vector<ProcessEntry>& entries, pid_t own_id, pid_t own_parent_id,
                                            uid_t own_uid);

enum class SignalRoute {
  Pidfd,  // signal through the pidfd, which cannot reach a process that took the number later
  Kill,   // no pidfds on this system: kill() by number, as before they existed
  Leave,  // the number no longer belongs to the process that was picked
};

// The route for one picked entry `seen`, given what pidfd_open gave for its number
// (`pidfd_error`: 0 for a pidfd, else errno) and its stat line read again after that
// (`now`: nullopt when gone or unreadable). Only the same process, by name and start time,
// still running, is signalled; an entry without a start time cannot be told apart and is left.
SignalRoute signal_route(const ProcessEntry& seen, int pidfd_error, const std::optional<ProcessEntry>& now);

// Sends SIGKILL to the process `seen` describes, unless its number has meanwhile passed to
// another process; returns the route taken. Whether the signal arrived is not looked at.
SignalRoute signal_copy(const ProcessEntry& seen);

// Sends SIGKILL to every entry the rule picks; when there was any, ends the process with
// status 1 at once (even when each of them had ended meanwhile). Otherwise returns.
void instance_toggle();

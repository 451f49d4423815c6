// The instance toggle: a second start closes the running copy instead of opening another.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

inline constexpr std::string_view kProgramName = "murmel";

struct ProcessEntry {
  std::string name;                 // the kernel's short command name
  pid_t id = 0;
  std::optional<pid_t> parent_id;   // absent when the system reports 0 or nothing usable
  std::optional<uid_t> real_uid;    // absent when it could not be read
  bool zombie = false;              // already ended, waiting for its parent
};

// One /proc/PID/stat line: the name between the first "(" and the last ")", then state and
// parent id after it (names may hold blanks and parentheses). nullopt when malformed.
std::optional<ProcessEntry> parse_proc_stat(std::string_view stat);

// One snapshot of every process; the real uid is read only for entries named `murmel`.
std::vector<ProcessEntry> snapshot_processes();

// The ids to signal: entries named exactly `murmel`, of this user, still running, whose
// parent is neither this process nor this process's parent nor another `murmel` entry (or is
// unknown).
std::vector<pid_t> entries_to_signal(const std::vector<ProcessEntry>& entries, pid_t own_id,
                                     pid_t own_parent_id, uid_t own_uid);

// Sends SIGKILL to every entry the rule picks; when there was any, ends the process with
// status 1 at once. Otherwise returns.
void instance_toggle();

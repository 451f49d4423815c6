#include "toggle.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <sstream>
#include <unordered_set>
#include <variant>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fd.hpp"
#include "file_read.hpp"

namespace {

// Far more than any stat or status record the kernel writes.
constexpr std::size_t kMaxProcRecord = 64 * 1024;
// Fields of a stat line after the name: state is field 3, start time field 22.
constexpr int kStartTimeField = 22;

template <typename Number = long>
std::optional<Number> parse_number(std::string_view text) {
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Straight to the system calls: Debian 12's <sys/pidfd.h> lacks C linkage for C++ callers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
void kill_through_pidfd(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u); }

std::optional<std::string> read_small_file(const std::string& path) {
  FileReadResult read = read_regular_file(path, kMaxProcRecord);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

std::optional<ProcessEntry> read_proc_stat(pid_t pid) {
  const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;  // the process ended meanwhile
  return parse_proc_stat(*stat);
}

// The real uid: the first number of the "Uid:" line of /proc/PID/status.
std::optional<uid_t> read_real_uid(pid_t pid) {
  const auto status = read_small_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const std::size_t at = status->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream line(status->substr(at + 5));
  long uid = -1;
  if (!(line >> uid) || uid < 0) return std::nullopt;
  return static_cast<uid_t>(uid);
}

}  // namespace

std::optional<ProcessEntry> parse_proc_stat(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || open < 2) {
    return std::nullopt;
  }
  const auto id = parse_number(stat.substr(0, open - 1));
  if (!id || *id <= 0) return std::nullopt;

  // After the name: " S PPID ...".
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  const char state = rest[1];
  rest.remove_prefix(3);
  const auto parent = parse_number(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;

  ProcessEntry entry;
  // Fields are separated by single blanks from here on; the parent id is field 4.
  std::string_view field = rest;
  for (int n = 4; n < kStartTimeField && !field.empty(); ++n) {
    const std::size_t blank = field.find(' ');
    field = blank == std::string_view::npos ? std::string_view() : field.substr(blank + 1);
  }
  if (!field.empty()) {
    entry.start_time = parse_number<std::uint64_t>(field.substr(0, field.find_first_of(" \n")));
  }
  entry.name = std::string(stat.substr(open + 1, close - open - 1));
  entry.id = static_cast<pid_t>(*id);
  if (*parent > 0) entry.parent_id = static_cast<pid_t>(*parent);
  entry.zombie = state == 'Z';
  return entry;
}

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> entries;
  DIR* proc = opendir("/proc");
  if (!proc) return entries;
  while (const dirent* d = readdir(proc)) {
    const auto pid = parse_number(d->d_name);
    if (!pid) continue;
    auto entry = read_proc_stat(static_cast<pid_t>(*pid));
    if (!entry) continue;
    if (entry->name == kProgramName) entry->real_uid = read_real_uid(entry->id);
    entries.push_back(std::move(*entry));
  }
  closedir(proc);
  return entries;
}

std::vector<ProcessEntry> entries_to_signal(const std::vector<ProcessEntry>& entries, pid_t own_id, pid_t own_parent_id,
                                            uid_t own_uid) {
  std::unordered_set<pid_t> copies;
  for (const ProcessEntry& e : entries) {
    if (e.name == kProgramName) copies.insert(e.id);
  }
  std::vector<ProcessEntry> targets;
  for (const ProcessEntry& e : entries) {
    if (e.name != kProgramName) continue;
    // This process is never a copy of itself, even when the system reports no parent for it
    // (a parent outside its PID namespace, or running as PID 1 in a container).
    if (e.id == own_id) continue;
    if (e.parent_id && (*e.parent_id == own_id || *e.parent_id == own_parent_id)) continue;
    // A copy's helper process carries the copy's name for a moment between fork and exec; it
    // belongs to that copy and is no copy of its own.
    if (e.parent_id && copies.count(*e.parent_id)) continue;
    // Another user's popup is theirs to close; counting it would keep this user's from opening.
    // A process whose owner cannot be read may be anybody's.
    if (!e.real_uid || *e.real_uid != own_uid) continue;
    // A copy that already ended is no running popup, even while its parent has not reaped it.
    if (e.zombie) continue;
    targets.push_back(e);
  }
  return targets;
}

SignalRoute signal_route(const ProcessEntry& seen, int pidfd_error, const std::optional<ProcessEntry>& now) {
  // The stat line is read after the pidfd was opened: when it still shows the process of the
  // snapshot, that process held the number all along, so the pidfd is its own.
  const bool same =
      now && seen.start_time && now->start_time == seen.start_time && now->name == seen.name && !now->zombie;
  if (!same) return SignalRoute::Leave;
  if (pidfd_error == 0) return SignalRoute::Pidfd;
  // A kernel before 5.3, or a sandbox that turns the call down.
  if (pidfd_error == ENOSYS || pidfd_error == EPERM) return SignalRoute::Kill;
  return SignalRoute::Leave;  // ESRCH: ended between the snapshot and now
}

SignalRoute signal_copy(const ProcessEntry& seen) {
  const FileDescriptor pidfd(open_pidfd(seen.id));
  const int pidfd_error = pidfd ? 0 : errno;
  const SignalRoute route = signal_route(seen, pidfd_error, read_proc_stat(seen.id));
  if (route == SignalRoute::Pidfd) kill_through_pidfd(pidfd.get());
  if (route == SignalRoute::Kill) kill(seen.id, SIGKILL);
  return route;
}

void instance_toggle() {
  const auto targets = entries_to_signal(snapshot_processes(), getpid(), getppid(), getuid());
  for (const ProcessEntry& copy : targets) signal_copy(copy);
  if (!targets.empty()) _exit(1);
}

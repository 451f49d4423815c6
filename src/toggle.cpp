#include "toggle.hpp"

#include <charconv>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <dirent.h>
#include <unistd.h>

namespace {

std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
    const auto stat = read_small_file("/proc/" + std::string(d->d_name) + "/stat");
    if (!stat) continue;  // the process ended meanwhile
    auto entry = parse_proc_stat(*stat);
    if (!entry) continue;
    if (entry->name == kProgramName) entry->real_uid = read_real_uid(entry->id);
    entries.push_back(std::move(*entry));
  }
  closedir(proc);
  return entries;
}

std::vector<pid_t> entries_to_signal(const std::vector<ProcessEntry>& entries, pid_t own_id,
                                     pid_t own_parent_id, uid_t own_uid) {
  std::unordered_set<pid_t> copies;
  for (const ProcessEntry& e : entries) {
    if (e.name == kProgramName) copies.insert(e.id);
  }
  std::vector<pid_t> targets;
  for (const ProcessEntry& e : entries) {
    if (e.name != kProgramName) continue;
    if (e.parent_id && (*e.parent_id == own_id || *e.parent_id == own_parent_id)) continue;
    // A copy's helper process carries the copy's name for a moment between fork and exec; it
    // belongs to that copy and is no copy of its own.
    if (e.parent_id && copies.count(*e.parent_id)) continue;
    // Another user's popup is theirs to close; counting it would keep this user's from opening.
    if (e.real_uid && *e.real_uid != own_uid) continue;
    // A copy that already ended is no running popup, even while its parent has not reaped it.
    if (e.zombie) continue;
    targets.push_back(e.id);
  }
  return targets;
}

void instance_toggle() {
  const auto targets = entries_to_signal(snapshot_processes(), getpid(), getppid(), getuid());
  for (pid_t id : targets) kill(id, SIGKILL);
  if (!targets.empty()) _exit(1);
}

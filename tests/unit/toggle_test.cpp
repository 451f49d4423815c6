#include "toggle.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A real line as /proc writes it, up to the start time (field 22) and beyond.
constexpr std::string_view kStatLine =
    "1234 (murmel) S 99 1234 1234 0 -1 4194560 2250 0 0 0 21 7 0 0 20 0 4 0 987654 1073741824 4000 ...\n";

TEST(Toggle, ParseStatTable) {
  const auto e = parse_proc_stat(kStatLine);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "murmel");
  EXPECT_EQ(e->id, 1234);
  EXPECT_EQ(e->parent_id, 99);
  EXPECT_FALSE(e->zombie);
  EXPECT_EQ(e->start_time, 987654u);
  // The start time as the last field, before the line feed.
  EXPECT_EQ(parse_proc_stat("9 (m) S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 42\n")->start_time, 42u);

  const auto odd = parse_proc_stat("77 (a) b (c) Z 0 1 1");  // a name with blanks and parentheses
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "a) b (c");
  EXPECT_EQ(odd->parent_id, std::nullopt);
  EXPECT_TRUE(odd->zombie);
  EXPECT_EQ(odd->start_time, std::nullopt);

  for (const char* bad : {"", "12 murmel S 1", "x (murmel) S 1", "12 (murmel)", "12 (murmel) S x"}) {
    EXPECT_EQ(parse_proc_stat(bad), std::nullopt) << bad;
  }
}

std::vector<pid_t> ids_of(const std::vector<ProcessEntry>& entries) {
  std::vector<pid_t> ids;
  for (const ProcessEntry& e : entries) ids.push_back(e.id);
  return ids;
}

TEST(Toggle, WhichEntriesAreSignalled) {
  const pid_t own = 500, parent = 400;
  const uid_t uid = 1000;
  const std::vector<ProcessEntry> entries{
      {"murmel", 500, 400, uid, false, 1},           // this process
      {"murmel", 501, 500, uid, false, 1},           // a thread or child of this process
      {"murmel", 502, 400, uid, false, 1},           // started twice from the same shell
      {"murmel", 600, 300, uid, false, 1},           // started by another process: closed
      {"murmel", 601, std::nullopt, uid, false, 1},  // parent unknown: closed
      {"murmel", 602, 300, std::nullopt, false, 1},  // owner unknown: may be anybody's
      {"murmel", 700, 300, 1001, false, 1},          // another user's popup: theirs
      {"murmel", 701, 300, uid, true, 1},            // already ended, not reaped yet
      {"murmel", 5020, 502, uid, false, 1},          // a helper of a copy between fork and exec
      {"murmel", 603, 600, uid, false, 1},           // a helper of a copy that is closed itself
      {"murmelx", 800, 300, uid, false, 1},         {"murme", 801, 300, uid, false, 1},
      {"Murmel", 802, 300, uid, false, 1},          {"sh", 900, 300, uid, false, 1},
  };
  EXPECT_EQ(ids_of(entries_to_signal(entries, own, parent, uid)), (std::vector<pid_t>{600, 601}));
  EXPECT_TRUE(entries_to_signal({entries[0], entries[2]}, own, parent, uid).empty());

  // With no parent to be seen, this process's own entry has none either, and is still never a
  // target; other copies without a parent are closed as before.
  struct Row {
    const char* what;
    pid_t own_id, own_parent_id;
  };
  const Row rows[] = {
      {"parent outside this PID namespace", 500, 0},
      {"running as PID 1", 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<ProcessEntry> alone{{"murmel", r.own_id, std::nullopt, uid, false, 1}};
    EXPECT_TRUE(entries_to_signal(alone, r.own_id, r.own_parent_id, uid).empty());
    const std::vector<ProcessEntry> with_other{alone[0], {"murmel", 42, std::nullopt, uid, false, 1}};
    EXPECT_EQ(ids_of(entries_to_signal(with_other, r.own_id, r.own_parent_id, uid)), (std::vector<pid_t>{42}));
  }
}

// Between the snapshot and the signal the copy may end and its number pass to a process of
// anybody's: only the process of the snapshot, still running, is signalled.
TEST(Toggle, SignalRouteTable) {
  const ProcessEntry seen{"murmel", 600, 300, 1000, false, 5000};
  const auto now = [&](std::string name, std::optional<std::uint64_t> start, bool zombie = false) {
    return std::optional<ProcessEntry>(ProcessEntry{std::move(name), 600, 300, std::nullopt, zombie, start});
  };
  struct Row {
    const char* what;
    std::optional<std::uint64_t> seen_start;
    int pidfd_error;
    std::optional<ProcessEntry> now;
    SignalRoute want;
  };
  const Row rows[] = {
      {"still the same process", 5000, 0, now("murmel", 5000), SignalRoute::Pidfd},
      {"number taken by a later process", 5000, 0, now("murmel", 5100), SignalRoute::Leave},
      {"number taken by another program", 5000, 0, now("sleep", 5100), SignalRoute::Leave},
      {"renamed itself, same start", 5000, 0, now("sleep", 5000), SignalRoute::Leave},
      {"ended, not reaped yet", 5000, 0, now("murmel", 5000, true), SignalRoute::Leave},
      {"ended and reaped", 5000, ESRCH, std::nullopt, SignalRoute::Leave},
      {"pidfd opened, stat gone since", 5000, 0, std::nullopt, SignalRoute::Leave},
      {"no start time in the snapshot", std::nullopt, 0, now("murmel", std::nullopt), SignalRoute::Leave},
      {"no start time now", 5000, 0, now("murmel", std::nullopt), SignalRoute::Leave},
      {"no pidfds in this kernel", 5000, ENOSYS, now("murmel", 5000), SignalRoute::Kill},
      {"pidfds turned down by a sandbox", 5000, EPERM, now("murmel", 5000), SignalRoute::Kill},
      {"no pidfds, number taken", 5000, ENOSYS, now("murmel", 5100), SignalRoute::Leave},
      {"out of descriptors", 5000, EMFILE, now("murmel", 5000), SignalRoute::Leave},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProcessEntry picked = seen;
    picked.start_time = r.seen_start;
    EXPECT_EQ(signal_route(picked, r.pidfd_error, r.now), r.want);
  }
}

// A child renamed like the program; its entry as the snapshot shows it.
struct NamedChild {
  pid_t id = -1;
  ProcessEntry entry;
};

NamedChild start_named_child() {
  NamedChild child;
  child.id = fork();
  if (child.id == 0) {
    prctl(PR_SET_NAME, "murmel");
    for (;;) pause();
  }
  if (child.id < 0) return child;
  for (int tries = 0; tries < 400; ++tries) {
    for (const ProcessEntry& e : snapshot_processes()) {
      if (e.id == child.id && e.name == "murmel") {
        child.entry = e;
        return child;
      }
    }
    usleep(5000);
  }
  return child;
}

// How the child ended: the signal that killed it, or -1.
int reap(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return -1;
  return WTERMSIG(status);
}

// A real process named like the program shows up in the snapshot with its parent, owner and
// start time, and the rule leaves it alone exactly when it is this process's child.
TEST(Toggle, SnapshotOfRealProcesses) {
  const NamedChild child = start_named_child();
  ASSERT_GT(child.id, 0);
  ASSERT_EQ(child.entry.id, child.id) << "the child never showed up under the program's name";
  EXPECT_EQ(child.entry.parent_id, getpid());
  EXPECT_EQ(child.entry.real_uid, getuid());
  EXPECT_TRUE(child.entry.start_time);

  const auto snapshot = snapshot_processes();
  const auto mine = ids_of(entries_to_signal(snapshot, getpid(), getppid(), getuid()));
  EXPECT_EQ(std::count(mine.begin(), mine.end(), child.id), 0);
  // Seen from an unrelated process (another parent), the child is a copy to close.
  const auto other = ids_of(entries_to_signal(snapshot, 1, 1, getuid()));
  EXPECT_EQ(std::count(other.begin(), other.end(), child.id), 1);

  kill(child.id, SIGKILL);
  EXPECT_EQ(reap(child.id), SIGKILL);
}

// The signal on real processes: the picked copy is ended through its pidfd; an entry whose
// start time is not the child's (its number reused) leaves the child running, which SIGTERM
// sent afterwards shows: a SIGKILL sent before would have ended it first.
TEST(Toggle, SignalCopyReachesOnlyTheProcessThatWasPicked) {
  const NamedChild picked = start_named_child();
  ASSERT_EQ(picked.entry.id, picked.id);
  const SignalRoute route = signal_copy(picked.entry);
  if (route == SignalRoute::Kill) std::cout << "no pidfds here: signalled by number\n";
  EXPECT_NE(route, SignalRoute::Leave);
  EXPECT_EQ(reap(picked.id), SIGKILL);
  // Its number is free now (or taken by someone else): nothing to signal.
  EXPECT_EQ(signal_copy(picked.entry), SignalRoute::Leave);

  const NamedChild other = start_named_child();
  ASSERT_EQ(other.entry.id, other.id);
  ProcessEntry earlier = other.entry;
  earlier.start_time = *other.entry.start_time - 1;
  EXPECT_EQ(signal_copy(earlier), SignalRoute::Leave);
  kill(other.id, SIGTERM);
  EXPECT_EQ(reap(other.id), SIGTERM);
}

}  // namespace

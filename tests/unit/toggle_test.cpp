#include "toggle.hpp"

#include <algorithm>
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(Toggle, ParseStatTable) {
  const auto e = parse_proc_stat("1234 (murmel) S 99 1234 1234 0 -1 4194560 ...");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "murmel");
  EXPECT_EQ(e->id, 1234);
  EXPECT_EQ(e->parent_id, 99);
  EXPECT_FALSE(e->zombie);

  const auto odd = parse_proc_stat("77 (a) b (c) Z 0 1 1");  // a name with blanks and parentheses
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "a) b (c");
  EXPECT_EQ(odd->parent_id, std::nullopt);
  EXPECT_TRUE(odd->zombie);

  for (const char* bad : {"", "12 murmel S 1", "x (murmel) S 1", "12 (murmel)", "12 (murmel) S x"}) {
    EXPECT_EQ(parse_proc_stat(bad), std::nullopt) << bad;
  }
}

TEST(Toggle, WhichEntriesAreSignalled) {
  const pid_t own = 500, parent = 400;
  const uid_t uid = 1000;
  const std::vector<ProcessEntry> entries{
      {"murmel", 500, 400, uid, false},   // this process
      {"murmel", 501, 500, uid, false},   // a thread or child of this process
      {"murmel", 502, 400, uid, false},   // started twice from the same shell
      {"murmel", 600, 300, uid, false},   // started by another process: closed
      {"murmel", 601, std::nullopt, uid, false},  // parent unknown: closed
      {"murmel", 602, 300, std::nullopt, false},  // owner unknown: still closed
      {"murmel", 700, 300, 1001, false},  // another user's popup: theirs
      {"murmel", 701, 300, uid, true},    // already ended, not reaped yet
      {"murmel", 5020, 502, uid, false}, // a helper of a copy between fork and exec
      {"murmel", 603, 600, uid, false},   // a helper of a copy that is closed itself
      {"murmelx", 800, 300, uid, false},
      {"murme", 801, 300, uid, false},
      {"Murmel", 802, 300, uid, false},
      {"sh", 900, 300, uid, false},
  };
  EXPECT_EQ(entries_to_signal(entries, own, parent, uid), (std::vector<pid_t>{600, 601, 602}));
  EXPECT_TRUE(entries_to_signal({entries[0], entries[2]}, own, parent, uid).empty());
}

// A real process named like the program shows up in the snapshot with its parent and owner,
// and the rule leaves it alone exactly when it is this process's child.
TEST(Toggle, SnapshotOfRealProcesses) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "murmel");
    pause();
    _exit(0);
  }
  std::vector<ProcessEntry> snapshot;
  for (int tries = 0; tries < 200; ++tries) {
    snapshot = snapshot_processes();
    const bool renamed = std::any_of(snapshot.begin(), snapshot.end(),
                                     [&](const ProcessEntry& e) { return e.id == child && e.name == "murmel"; });
    if (renamed) break;
    usleep(5000);
  }
  const auto it = std::find_if(snapshot.begin(), snapshot.end(), [&](const ProcessEntry& e) { return e.id == child; });
  ASSERT_NE(it, snapshot.end());
  EXPECT_EQ(it->name, "murmel");
  EXPECT_EQ(it->parent_id, getpid());
  EXPECT_EQ(it->real_uid, getuid());

  const auto mine = entries_to_signal(snapshot, getpid(), getppid(), getuid());
  EXPECT_EQ(std::count(mine.begin(), mine.end(), child), 0);
  // Seen from an unrelated process (another parent), the child is a copy to close.
  const auto other = entries_to_signal(snapshot, 1, 1, getuid());
  EXPECT_EQ(std::count(other.begin(), other.end(), child), 1);

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace

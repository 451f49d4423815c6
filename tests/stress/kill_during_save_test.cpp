// A save can be cut off at any instant: the toggle of a later start ends this process with
// SIGKILL, and so can the user or the system. A child process saves two large states in
// turns on the real save path and is killed at random moments; after every kill the storage
// file must still be one complete state, and the next save must leave nothing else behind.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "storage.hpp"

namespace {

constexpr int kKills = 250;

// A page state of about `size` bytes, in the page's own shape, with text that is not ASCII.
std::string big_state(const std::string& tag, std::size_t size) {
  std::string text = R"({"settings":{"tag":")" + tag + R"("},"chatHistory":[)";
  for (int i = 0; text.size() < size; ++i) {
    text += R"({"role":"model","parts":[{"text":"Antwort )" + std::to_string(i) +
            R"( </script> Grüße, 字, 😀 \"zitiert\" \\ Ende"}]},)";
  }
  text.back() = ']';
  return text + "}";
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(KillDuringSave, FileIsAlwaysOneWholeStateAndNoTemporarySurvives) {
  ScratchDir dir;
  const StorageTarget target{dir / "lstr.strg", storage_bytes<32>("KillTest0123456789abcdefABCDEFgh"),
                             storage_bytes<16>("killtest01234567")};
  const std::string a = big_state("a", 1024 * 1024 + 100);
  const std::string b = big_state("b", 2 * 1024 * 1024 + 300);
  ASSERT_TRUE(store_state(bytes_of(a), target));

  // Only to aim the kills at the length of a save; nothing is judged by time.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(store_state(bytes_of(b), target));
  ASSERT_TRUE(store_state(bytes_of(a), target));
  const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  const std::uint64_t seed = std::random_device{}();
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, 2 * cycle.count() + 1000);
  int hit_in_save = 0, left_a = 0, left_b = 0;

  for (int kill_number = 1; kill_number <= kKills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number) + ", seed " + std::to_string(seed));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (;;) {
        if (!store_state(bytes_of(b), target)) _exit(10);
        if (!store_state(bytes_of(a), target)) _exit(11);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver stopped by itself: " << status;

    const std::set<std::string> after_kill = dir.names();
    ASSERT_EQ(after_kill.count("lstr.strg"), 1u);
    if (after_kill.size() > 1) ++hit_in_save;

    // What the next start reads: exactly one of the two states, never a mix or a torn file.
    const std::string loaded = load_storage_file(target).text;
    ASSERT_TRUE(loaded == a || loaded == b) << "loaded " << loaded.size() << " bytes";
    (loaded == a ? left_a : left_b) += 1;

    // The next save sweeps away what the killed one left.
    ASSERT_TRUE(store_state(bytes_of(kill_number % 2 ? a : b), target));
    ASSERT_EQ(dir.names(), std::set<std::string>{"lstr.strg"});
  }

  std::cout << "kills " << kKills << ", in the middle of a save " << hit_in_save << ", state a left " << left_a
            << ", state b left " << left_b << ", sizes " << a.size() << " and " << b.size() << " bytes, one save cycle "
            << cycle.count() << " us, seed " << seed << "\n";
  RecordProperty("kills", kKills);
  RecordProperty("kills_in_save", hit_in_save);
}

// Two copies started from one shell both run and save into the same file. Clearing away the
// remains of killed saves must never take a temporary file that a live save is writing.
TEST(KillDuringSave, ConcurrentSavesNeverTakeEachOthersTemporary) {
  ScratchDir dir;
  const StorageTarget target{dir / "lstr.strg", storage_bytes<32>("KillTest0123456789abcdefABCDEFgh"),
                             storage_bytes<16>("killtest01234567")};
  const std::string a = big_state("a", 256 * 1024);
  const std::string b = big_state("b", 512 * 1024);
  constexpr int kSavesEach = 300;
  pid_t savers[2];
  for (int n = 0; n < 2; ++n) {
    savers[n] = fork();
    ASSERT_NE(savers[n], -1);
    if (savers[n] == 0) {
      const std::string& mine = n == 0 ? a : b;
      for (int save = 0; save < kSavesEach; ++save) {
        if (!store_state(bytes_of(mine), target)) _exit(20 + n);
      }
      _exit(0);
    }
  }
  for (pid_t saver : savers) {
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: status " << status;
  }
  const std::string loaded = load_storage_file(target).text;
  EXPECT_TRUE(loaded == a || loaded == b);
  EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg"});
}

}  // namespace

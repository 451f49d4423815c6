#include "shared_file.hpp"

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "page_state.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"

namespace {

constexpr StorageKey kKey = storage_bytes<32>("MergeTest0123456789abcdefABCDEFg");
constexpr StorageIv kIv = storage_bytes<16>("mergetest0123456");
constexpr std::time_t kNow = 1'700'000'000;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of_bytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string file_of(const std::string& path) { return load_storage_file(StorageTarget{path, kKey, kIv}, kNow).text; }

// One copy of the program: what it loaded and its page's state, saved as its page would.
struct Copy {
  explicit Copy(const std::string& path) : file(open(path)) {}
  static SharedFile open(const std::string& path) {
    const StorageTarget target{path, kKey, kIv};
    const auto before = stamp_of(path);
    return SharedFile(target, before, load_storage_file(target, kNow).text);
  }
  bool save(const std::string& text) {
    return static_cast<bool>(file.save(bytes_of(text), FolderLock::take(file.target().path, kLockPauses), kNow));
  }
  // As a save does after its wait for the lock, without the wait.
  bool save_without_lock(const std::string& text) {
    const FolderLock busy = FolderLock::try_take(file.target().path);
    EXPECT_FALSE(busy.held());
    return static_cast<bool>(file.save(bytes_of(text), busy, kNow));
  }
  SharedFile file;
};

// Holds the storage folder's lock as another copy's save does.
struct OtherCopysLock {
  explicit OtherCopysLock(const std::string& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_TRUE(fd);
    EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
  }
  void release() { fd = FileDescriptor(); }
  FileDescriptor fd;
};

// Two copies started on one file take turns, as a person at two popups would; after each
// step the file holds what that person expects.
TEST(SharedFile, TwoCopiesTakingTurns) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  ASSERT_TRUE(store_state(bytes_of(state({"x"})), StorageTarget{path, kKey, kIv}));
  Copy a(path), b(path);
  const auto file = [&] { return file_of(path); };

  ASSERT_TRUE(a.save(state({"x", "a1"})));
  EXPECT_EQ(file(), state({"x", "a1"}));
  ASSERT_TRUE(b.save(state({"x", "b1"})));
  EXPECT_EQ(file(), state({"x", "a1", "b1"})) << "B's save kept A's answer";
  ASSERT_TRUE(a.save(state({"a1"})));  // A deletes x, which both showed
  EXPECT_EQ(file(), state({"a1", "b1"}));
  ASSERT_TRUE(b.save(state({"x", "b1", "b2"})));
  EXPECT_EQ(file(), state({"a1", "b1", "b2"})) << "x came back";
  ASSERT_TRUE(b.save(state({"x", "b2"})));  // B deletes b1; nobody else saved meanwhile
  EXPECT_EQ(file(), state({"a1", "b2"}));
  ASSERT_TRUE(a.save(state({})));  // A clears what it shows
  EXPECT_EQ(file(), state({"b2"})) << "only what A never showed is left";
  ASSERT_TRUE(b.save(state({"x", "b2", "b3"}, R"({"model":"n"})")));
  EXPECT_EQ(file(), state({"b2", "b3"}, R"({"model":"n"})"));
  ASSERT_TRUE(a.save(state({"a2"})));
  EXPECT_EQ(file(), state({"b2", "b3", "a2"}, R"({"model":"n"})")) << "B's newer setting stays";

  // A copy alone on its file saves the page's bytes as they are.
  ScratchDir alone;
  Copy c(alone / "lstr.strg");
  const std::string odd = R"({"settings":{"model":"m"},"chatHistory":[] })";
  ASSERT_TRUE(c.save(odd));
  EXPECT_EQ(file_of(alone / "lstr.strg"), odd);
}

// A copy stopped in the middle of its save (its job stopped in a terminal) keeps the folder
// locked; another copy's save waits for it only a while, then saves all the same.
TEST(SharedFile, AStoppedCopyHoldsUpASaveOnlyForAWhile) {
  ScratchDir dir;
  Copy a(dir / "lstr.strg");
  OtherCopysLock held(dir.path().string());
  ASSERT_TRUE(a.save(state({"a"})));
  EXPECT_EQ(file_of(dir / "lstr.strg"), state({"a"}));
}

// Copy A, stopped while it held the lock with its merge made, is resumed after B saved Y
// without the lock, and renames over the file what it merged before: Y is not in it. B's next
// save must not take Y for deleted by A, which never saw it.
TEST(SharedFile, WhatASaveWithoutTheLockAddedComesBackAfterAStaleRename) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  ASSERT_TRUE(store_state(bytes_of(state({"x"})), StorageTarget{path, kKey, kIv}));
  Copy b(path);
  {
    OtherCopysLock a_holds(dir.path().string());  // A read the file (x) and merged its a1
    ASSERT_TRUE(b.save_without_lock(state({"x", "y"})));
    EXPECT_EQ(file_of(path), state({"x", "y"}));
    ASSERT_TRUE(b.save_without_lock(state({"x", "y", "y2"})));
    ASSERT_TRUE(store_state(bytes_of(state({"x", "a1"})), StorageTarget{path, kKey, kIv}));  // A's rename
  }
  ASSERT_TRUE(b.save(state({"x", "y", "y2", "z"})));
  EXPECT_EQ(file_of(path), state({"x", "a1", "y", "y2", "z"})) << "both copies' exchanges are kept";
  // Saved with the lock, Y counts as written: A's deleting it now is a deletion.
  Copy a(path);
  ASSERT_TRUE(a.save(state({"x", "a1", "y2", "z"})));
  ASSERT_TRUE(b.save(state({"x", "y", "y2", "z", "w"})));
  EXPECT_EQ(file_of(path), state({"x", "a1", "y2", "z", "w"}));
  // What B deleted without the lock stays deleted when the stale file brings it back.
  {
    OtherCopysLock a_holds(dir.path().string());
    ASSERT_TRUE(b.save_without_lock(state({"x", "y", "y2", "w", "v"})));  // z deleted, v added
    ASSERT_TRUE(store_state(bytes_of(state({"x", "a1", "y2", "z", "w"})), StorageTarget{path, kKey, kIv}));
  }
  ASSERT_TRUE(b.save(state({"x", "y", "y2", "w", "v", "u"})));
  EXPECT_EQ(file_of(path), state({"x", "a1", "y2", "w", "v", "u"}));
}

std::string damaged_name(const std::string& path, std::time_t now) {
  std::tm local{};
  char stamp[32] = "";
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path + ".damaged-" + stamp;
}

// A file that takes the storage file's place while a copy runs and does not read as a state
// (a backup restored with another key, one nested too deep) is set aside before the next save,
// with one line on standard error, as the load does; never replaced. When it cannot be moved,
// the save is refused.
TEST(SharedFile, AFileThatCannotBeReadIsSetAsideNotReplaced) {
  const std::string other_key =
      text_of_bytes(encrypt(kIv, storage_bytes<32>("OtherKey0123456789abcdefABCDEFgh"), bytes_of(state({"theirs"}))));
  const std::string deep = text_of_bytes(
      encrypt(kIv, kKey, bytes_of(R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}")));
  for (const std::string& foreign : {other_key, deep, std::string(4096, 'z')}) {
    ScratchDir dir;
    const std::string path = dir / "lstr.strg";
    Copy a(path);
    ASSERT_TRUE(a.save(state({"a"})));
    write_file(path, foreign);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.save(state({"a", "b"})));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(damaged_name(path, kNow)), std::string::npos) << err;
    EXPECT_EQ(read_file(damaged_name(path, kNow)), foreign);
    EXPECT_EQ(file_of(path), state({"a", "b"}));
  }

  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  Copy a(path);
  ASSERT_TRUE(a.save(state({"a"})));
  write_file(path, other_key);
  for (int n = 0; n <= 1000; ++n) {
    write_file(n == 0 ? damaged_name(path, kNow) : damaged_name(path, kNow) + "-" + std::to_string(n), "");
  }
  testing::internal::CaptureStderr();
  const SaveResult refused = a.file.save(bytes_of(state({"a", "b"})), FolderLock::take(path, 0), kNow);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.refused, SaveResult::Refused::KeptOut);
  EXPECT_EQ(read_file(path), other_key);
}

// Saves through the queue, with the loop's timer played by the test.
struct Queue {
  explicit Queue(const std::string& path)
      : queue(
            Copy::open(path),
            [this](int delay_ms, std::function<void()> then) {
              timers.push_back(std::move(then));
              delays.push_back(delay_ms);
            },
            [this](const SaveResult& result) { results.push_back(static_cast<bool>(result)); }) {}
  // Runs the timers due now; false when none was.
  bool tick() {
    if (timers.empty()) return false;
    std::function<void()> due = std::move(timers.front());
    timers.pop_front();
    due();
    return true;
  }
  std::deque<std::function<void()>> timers;
  std::vector<int> delays;
  std::vector<bool> results;
  SaveQueue queue;
};

// While another copy holds the lock, a store returns at once and waits on the timer; the
// stores after it join it, and once the lock is free the newest is saved, once.
TEST(SaveQueue, AStoreWaitsForTheLockWithoutHoldingUpItsCaller) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  Queue q(path);
  q.queue.submit(bytes_of(state({"a"})));
  EXPECT_EQ(q.results, std::vector<bool>{true});
  EXPECT_TRUE(q.timers.empty()) << "a free lock: saved at once";

  OtherCopysLock held(dir.path().string());
  q.queue.submit(bytes_of(state({"a", "b"})));
  q.queue.submit(bytes_of(state({"a", "b", "c"})));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.tick());
  EXPECT_TRUE(q.queue.waiting());
  EXPECT_EQ(q.results.size(), 1u);
  EXPECT_EQ(file_of(path), state({"a"}));
  held.release();
  ASSERT_TRUE(q.tick());
  EXPECT_FALSE(q.queue.waiting());
  EXPECT_FALSE(q.tick());
  EXPECT_EQ(q.results, (std::vector<bool>{true, true}));
  EXPECT_EQ(file_of(path), state({"a", "b", "c"}));
}

// A lock held for good (a copy stopped in its save) holds a store up for kLockPauses tries,
// then it is saved without it; the lock is then looked at seldom, and once it is free the
// state is saved again with it, taking in what the holder renamed over it meanwhile.
TEST(SaveQueue, AStoreGoesOnWithoutALockHeldForGoodAndIsConfirmedOnceItIsFree) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  Queue q(path);
  {
    OtherCopysLock held(dir.path().string());
    q.queue.submit(bytes_of(state({"a"})));
    int ticks = 0;
    while (q.queue.waiting() && q.tick()) ++ticks;
    EXPECT_EQ(ticks, kLockPauses);
    EXPECT_EQ(q.results, std::vector<bool>{true});
    EXPECT_EQ(file_of(path), state({"a"}));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(q.delays.back(), SaveQueue::kConfirmPauseMs);
      ASSERT_TRUE(q.tick());
    }
    EXPECT_EQ(q.results.size(), 1u) << "nothing saved again while the lock is held";
    // The holder resumes and renames what it merged before "a" was there.
    ASSERT_TRUE(store_state(bytes_of(state({"o"})), StorageTarget{path, kKey, kIv}));
  }
  ASSERT_TRUE(q.tick());
  EXPECT_EQ(q.results, (std::vector<bool>{true, true}));
  EXPECT_EQ(file_of(path), state({"o", "a"}));
  EXPECT_FALSE(q.tick()) << "confirmed: nothing more to do";
}

// A store still waiting when the copy ends is made by finish, after the rest of its pauses.
TEST(SaveQueue, AStoreStillWaitingIsMadeByFinish) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  Queue q(path);
  OtherCopysLock held(dir.path().string());
  q.queue.submit(bytes_of(state({"a"})));
  ASSERT_TRUE(q.queue.waiting());
  for (int i = 0; i < kLockPauses - 2; ++i) ASSERT_TRUE(q.tick());
  q.queue.finish();  // two pauses left: about 10 ms
  EXPECT_FALSE(q.queue.waiting());
  EXPECT_EQ(file_of(path), state({"a"}));
  EXPECT_EQ(q.results, std::vector<bool>{true});
  ASSERT_TRUE(q.tick());  // the retry left over
  EXPECT_EQ(q.results.size(), 1u) << "it saves nothing more";
}

}  // namespace

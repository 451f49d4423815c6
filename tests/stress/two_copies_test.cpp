// Two copies of the program on one storage file, both saving as fast as they can: every
// exchange either of them answered is in the file at the end, each copy's in its order.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fd.hpp"
#include "scratch_dir.hpp"
#include "shared_file.hpp"
#include "storage.hpp"

namespace {

constexpr int kSavesEach = 300;
constexpr StorageKey kKey = storage_bytes<32>("TwoCopies0123456789abcdefABCDEFg");
constexpr StorageIv kIv = storage_bytes<16>("twocopies0123456");

std::string state_of(const std::vector<std::string>& questions) {
  nlohmann::json history = nlohmann::json::array();
  for (const std::string& q : questions) {
    history.push_back({{"role", "user"}, {"parts", {{{"text", q}}}}});
    history.push_back({{"role", "model"}, {"parts", {{{"text", "answer to " + q}}}}});
  }
  return nlohmann::json{{"chatHistory", history}, {"settings", {{"model", "m"}}}}.dump();
}

// A copy's life: load, then one save per answer, the page holding only its own exchanges.
[[noreturn]] void run_copy(const std::string& path, const std::string& name, int start_fd) {
  char go = 0;
  if (::read(start_fd, &go, 1) != 1) ::_exit(2);
  const StorageTarget target{path, kKey, kIv};
  const auto before = stamp_of(path);
  SharedFile file(target, before, load_storage_file(target).text);
  std::vector<std::string> page;
  for (int i = 0; i < kSavesEach; ++i) {
    page.push_back(name + std::to_string(i));
    const std::string text = state_of(page);
    if (!file.save({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) ::_exit(3);
  }
  ::_exit(0);
}

TEST(TwoCopies, BothSavingInALoopLoseNoExchange) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> copies;
  for (const char* name : {"a", "b"}) {
    const pid_t pid = ::fork();
    if (pid == 0) run_copy(path, name, start[0]);
    ASSERT_GT(pid, 0);
    copies.push_back(pid);
  }
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  for (pid_t pid : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::close(start[0]);
  ::close(start[1]);

  const nlohmann::json file = nlohmann::json::parse(load_storage_file(StorageTarget{path, kKey, kIv}).text);
  std::vector<std::string> seen_a, seen_b;
  for (const auto& entry : file["chatHistory"]) {
    if (entry["role"] != "user") continue;
    const std::string q = entry["parts"][0]["text"];
    (q[0] == 'a' ? seen_a : seen_b).push_back(q);
  }
  std::vector<std::string> want_a, want_b;
  for (int i = 0; i < kSavesEach; ++i) {
    want_a.push_back("a" + std::to_string(i));
    want_b.push_back("b" + std::to_string(i));
  }
  EXPECT_EQ(seen_a, want_a);
  EXPECT_EQ(seen_b, want_b);
  EXPECT_EQ(file["chatHistory"].size(), 4u * kSavesEach);
}

// Copy A is stopped (SIGSTOP, as a job stopped in its terminal) at a random moment of a save
// until it is caught holding the folder lock; copy B saves meanwhile (after its wait, without
// the lock), A is resumed and finishes the save it was in, and B saves once more. Whatever A
// had read and merged before it was stopped, neither copy's exchanges go missing.
TEST(TwoCopies, ACopyStoppedInItsSaveAndResumedLosesNoExchange) {
  constexpr int kRounds = 5;
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t a = ::fork();
  if (a == 0) {
    // One save per byte on `go`, one byte on `done` after each; ends when `go` closes.
    ::close(go[1]);
    ::close(done[0]);
    const StorageTarget target{path, kKey, kIv};
    SharedFile file(target, stamp_of(path), load_storage_file(target).text);
    std::vector<std::string> page;
    char byte = 0;
    while (::read(go[0], &byte, 1) == 1) {
      page.push_back("a" + std::to_string(page.size()));
      const std::string text = state_of(page);
      if (!file.save({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) ::_exit(3);
      if (::write(done[1], "d", 1) != 1) ::_exit(4);
    }
    ::_exit(0);
  }
  ASSERT_GT(a, 0);
  ::close(go[0]);
  ::close(done[1]);

  const StorageTarget target{path, kKey, kIv};
  SharedFile b(target, stamp_of(path), load_storage_file(target).text);
  std::vector<std::string> b_page;
  const auto b_save = [&] {
    b_page.push_back("b" + std::to_string(b_page.size()));
    const std::string text = state_of(b_page);
    return static_cast<bool>(b.save({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  };
  const FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  std::mt19937 random(20270102);
  int a_saves = 0, caught = 0, tries = 0;
  char byte = 0;
  // How long A's last save took from its byte on `go` to its byte on `done`: a few hundred
  // microseconds, more as its state grows and under the sanitizers.
  std::chrono::microseconds a_save{600};
  while (caught < kRounds) {
    ASSERT_LT(++tries, 10'000) << "A was never caught holding the lock";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // Somewhere in A's save.
    const auto until = sent + std::chrono::microseconds(random() % (a_save.count() + 1));
    while (std::chrono::steady_clock::now() < until) {}
    ASSERT_EQ(::kill(a, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status));
    const bool holds = ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0;
    if (!holds) ::flock(folder.get(), LOCK_UN);
    if (holds) {
      ++caught;
      ASSERT_TRUE(b_save());  // after its wait, without the lock
    }
    ASSERT_EQ(::kill(a, SIGCONT), 0);
    ASSERT_EQ(::read(done[0], &byte, 1), 1);
    ++a_saves;
    if (!holds) {
      a_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
    }
    if (holds) {
      ASSERT_TRUE(b_save());
    }
  }
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(a, &status, 0), a);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(done[0]);
  ASSERT_TRUE(b_save());

  const nlohmann::json file = nlohmann::json::parse(load_storage_file(target).text);
  std::vector<std::string> seen_a, seen_b, want_a, want_b;
  for (const auto& entry : file["chatHistory"]) {
    if (entry["role"] != "user") continue;
    const std::string q = entry["parts"][0]["text"];
    (q[0] == 'a' ? seen_a : seen_b).push_back(q);
  }
  for (int i = 0; i < a_saves; ++i) want_a.push_back("a" + std::to_string(i));
  for (std::size_t i = 0; i < b_page.size(); ++i) want_b.push_back("b" + std::to_string(i));
  EXPECT_EQ(seen_a, want_a);
  EXPECT_EQ(seen_b, want_b);
}

}  // namespace

// Two copies of the program on one storage file, both saving as fast as they can: every
// exchange either of them answered is in the file at the end, each copy's in its order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_dir.hpp"
#include "state_merge.hpp"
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
  StorageTarget target{path, kKey, kIv};
  const auto before = stamp_of(path);
  target.shared = std::make_shared<SharedFile>(before, path, load_storage(target));
  std::vector<std::string> page;
  for (int i = 0; i < kSavesEach; ++i) {
    page.push_back(name + std::to_string(i));
    const std::string text = state_of(page);
    if (!save_page_state({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, target)) ::_exit(3);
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

  const nlohmann::json file = nlohmann::json::parse(load_storage(StorageTarget{path, kKey, kIv}));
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

}  // namespace

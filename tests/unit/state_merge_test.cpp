#include "state_merge.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "fd.hpp"

#include "scratch_dir.hpp"

namespace {

// A state in the page's shape: exchanges named by their question ("a" asks "a?", answered
// "a!") and the settings as a JSON text.
std::string state(const std::vector<std::string>& exchanges, const std::string& settings = R"({"model":"m"})") {
  std::string history;
  for (const std::string& e : exchanges) {
    if (!history.empty()) history += ",";
    history += R"({"role":"user","parts":[{"text":")" + e + R"(?"}]},{"role":"model","parts":[{"text":")" + e +
               R"(!"}]})";
  }
  return R"({"chatHistory":[)" + history + R"(],"settings":)" + settings + "}";
}

TEST(StateMerge, Table) {
  struct Row {
    const char* what;
    std::string seen, mine, file;
    std::optional<std::string> want;
  };
  const std::string key_a = R"({"apiKey":"A","model":"m","theme":"dark"})";
  const Row rows[] = {
      {"nobody else saved", state({"x"}), state({"x", "a"}), state({"x"}), state({"x", "a"})},
      {"each added one", state({"x"}), state({"x", "a"}), state({"x", "b"}), state({"x", "b", "a"})},
      {"the other's exchanges stay in order", state({}), state({"a"}), state({"b1", "b2", "b3"}),
       state({"b1", "b2", "b3", "a"})},
      {"deleted here, added there", state({"x", "y"}), state({"y"}), state({"x", "y", "b"}), state({"y", "b"})},
      {"deleted there stays deleted", state({"x", "y"}), state({"x", "y", "a"}), state({"y"}), state({"y", "a"})},
      {"cleared here, added there: only what this copy never saw", state({"x", "y"}), state({}),
       state({"x", "y", "b"}), state({"b"})},
      {"cleared there, added here", state({"x", "y"}), state({"x", "y", "a"}), state({}), state({"a"})},
      {"one of two alike deleted", state({"x", "x"}), state({"x"}), state({"x", "x", "b"}), state({"x", "b"})},
      {"asked again in the middle keeps its place", state({"x", "y"}), state({"x", "x2", "y"}),
       state({"x", "y", "b"}), state({"x", "x2", "y", "b"})},
      {"started without a state", "undefined", state({"a"}), state({"b"}), state({"b", "a"})},
      {"a setting changed in both: this save's change is the newer", state({}, R"({"model":"m","theme":""})"),
       state({}, R"({"model":"m","theme":"dark"})"), state({}, R"({"model":"m","theme":"light"})"),
       state({}, R"({"model":"m","theme":"dark"})")},
      {"settings changed there stay", state({}, R"({"model":"m"})"), state({"a"}, R"({"model":"m"})"),
       state({}, key_a), state({"a"}, key_a)},
      {"each changed another setting", state({}, R"({"apiKey":"","model":"m","theme":""})"),
       state({}, R"({"apiKey":"","model":"m","theme":"dark"})"),
       state({}, R"({"apiKey":"K","model":"m","theme":""})"),
       state({}, R"({"apiKey":"K","model":"m","theme":"dark"})")},
      {"a member the page does not know is kept", state({}), state({"a"}),
       R"({"chatHistory":[],"settings":{"model":"m"},"later":1})",
       state({"a"}).substr(0, state({"a"}).size() - 1) + R"(,"later":1})"},
      {"a lone question at the end", state({"x"}), state({"x"}), R"({"chatHistory":[{"role":"user","parts":[{"text":"q"}]}],"settings":{"model":"m"}})",
       R"({"chatHistory":[{"role":"user","parts":[{"text":"q"}]}],"settings":{"model":"m"}})"},
      {"half an emoji in the other's answer reads as U+FFFD", state({}), state({"a"}), state({"b\\ud83d"}),
       state({"b\xEF\xBF\xBD", "a"})},
      {"the file is no state", state({}), state({"a"}), "[1,2]", std::nullopt},
      {"the page's bytes are no state", state({}), "{", state({"b"}), std::nullopt},
      {"a history that is no array", state({}), state({"a"}), R"({"chatHistory":{}})", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(merge_states(r.seen, r.mine, r.file), r.want);
  }
}

constexpr StorageKey kKey = storage_bytes<32>("MergeTest0123456789abcdefABCDEFg");
constexpr StorageIv kIv = storage_bytes<16>("mergetest0123456");

// One copy of the program: what it loaded and its page's state, saved as its page would.
struct Copy {
  explicit Copy(const std::string& path) : target{path, kKey, kIv} {
    const auto before = stamp_of(path);
    page = load_storage(target);
    target.shared = std::make_shared<SharedFile>(before, path, page);
  }
  bool save(const std::string& text) {
    page = text;
    return static_cast<bool>(save_page_state({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, target));
  }
  StorageTarget target;
  std::string page;
};

// Two copies started on one file take turns, as a person at two popups would; after each
// step the file holds what that person expects.
TEST(StateMerge, TwoCopiesTakingTurns) {
  ScratchDir dir;
  const std::string path = dir / "lstr.strg";
  ASSERT_TRUE(store_state({reinterpret_cast<const std::uint8_t*>(state({"x"}).data()), state({"x"}).size()},
                          StorageTarget{path, kKey, kIv}));
  Copy a(path), b(path);
  const auto file = [&] { return load_storage(StorageTarget{path, kKey, kIv}); };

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
  EXPECT_EQ(load_storage(StorageTarget{alone / "lstr.strg", kKey, kIv}), odd);
}

// A copy stopped in the middle of its save (its job stopped in a terminal) keeps the folder
// locked; another copy's save waits for it only a while, then saves all the same.
TEST(StateMerge, AStoppedCopyHoldsUpASaveOnlyForAWhile) {
  ScratchDir dir;
  Copy a(dir / "lstr.strg");
  const FileDescriptor held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  ASSERT_TRUE(a.save(state({"a"})));
  EXPECT_EQ(load_storage(StorageTarget{dir / "lstr.strg", kKey, kIv}), state({"a"}));
}

}  // namespace

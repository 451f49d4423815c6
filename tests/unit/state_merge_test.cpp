#include "state_merge.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "page_state.hpp"
#include "text.hpp"

namespace {

TEST(StateMerge, Table) {
  struct Row {
    const char* what;
    std::string seen, mine, file;
    std::optional<std::string> want;
  };
  const std::string key_a = R"({"apiKey":"A","model":"m","theme":"dark"})";
  // clang-format off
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
      {"a history only the file lost stays lost", state({"x"}), state({"x"}), R"({"settings":{"model":"m"}})",
       R"({"settings":{"model":"m"}})"},
      {"a history the file lost, as if cleared there, and this page added to", state({"x"}), state({"x", "a"}),
       R"({"settings":{"model":"m"}})", state({"a"})},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(merge_states(r.seen, r.mine, r.file), r.want);
  }
}

}  // namespace

namespace {

// Put again into a file that may hold them already: what this copy added is there once.
TEST(StateMerge, AgainAddsNothingTwice) {
  struct Row {
    const char* what;
    std::string seen, mine, file, want;
  };
  const Row rows[] = {
      {"the file lost them", state({"x"}), state({"x", "y", "z"}), state({"x", "a"}), state({"x", "a", "y", "z"})},
      {"the file holds them", state({"x"}), state({"x", "y", "z"}), state({"x", "y", "a", "z"}),
       state({"x", "y", "a", "z"})},
      {"the file holds one of them", state({"x"}), state({"x", "y", "z"}), state({"x", "z"}), state({"x", "z", "y"})},
      {"deleted since stays deleted", state({"x", "d"}), state({"x", "y"}), state({"x", "d", "y"}), state({"x", "y"})},
      {"an old one alike is no added one", state({"y"}), state({"y", "y"}), state({"y"}), state({"y", "y"})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(merge_again(r.seen, r.mine, r.file), r.want);
  }
}

std::string nested(std::size_t depth, const std::string& inside = "1") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// A state nested far deeper than any reader takes (comparing and writing it out would recurse
// as deep) is no state for the merge, wherever it stands; one at the limit still merges.
TEST(StateMerge, DeepNestingIsRefusedNotRecursedInto) {
  const std::string deep = R"({"chatHistory":[],"settings":{"model":"m"},"x":)" + nested(100'000) + "}";
  EXPECT_EQ(merge_states(state({}), deep, state({"b"})), std::nullopt);
  EXPECT_EQ(merge_states(state({}), state({"a"}), deep), std::nullopt);
  EXPECT_EQ(merge_states(deep, state({"a"}), state({"b"})), state({"b", "a"})) << "a deep seen counts as empty";
  // Two levels for the object and its member, the rest in the array.
  const std::string at_limit = R"({"chatHistory":[],"x":)" + nested(kMaxJsonNesting - 1) + "}";
  EXPECT_EQ(merge_states(at_limit, at_limit, at_limit), at_limit);
  EXPECT_EQ(merge_states(state({}), state({}), R"({"chatHistory":[],"x":)" + nested(kMaxJsonNesting) + "}"),
            std::nullopt);
}

}  // namespace

#include "text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Row {
    std::string in;
    std::string want;
  };
  // clang-format off
  const Row rows[] = {
      {"plain ascii", "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\xF0\x9F\x98", kFffd},                        // truncated four-byte sequence: one
      {"\xF0\x9F\x98" "A", kFffd + "A"},
      {"\xC0\xAF", kFffd + kFffd},                    // overlong lead: each byte
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},        // surrogate
      {"\xE2\x82" "x", kFffd + "x"},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\x80\x80", kFffd + kFffd},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.in));
    EXPECT_EQ(to_valid_utf8(r.in), r.want);
    EXPECT_EQ(is_valid_utf8(r.in), r.in == r.want);
    // The same after and before runs of ASCII of every length, which the check passes over
    // eight bytes at a time.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string padded = std::string(before, 'a') + r.in + std::string(17 - before, 'z');
      EXPECT_EQ(is_valid_utf8(padded), r.in == r.want) << before;
    }
  }
}

TEST(Numbers, GrammarTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* text;
    std::optional<double> want;
  };
  // clang-format off
  const Row rows[] = {
      {"0", 0.0},        {"12", 12.0},     {"+7", 7.0},      {"-5", -5.0},
      {"1.5", 1.5},      {".5", 0.5},      {"5.", 5.0},      {"1e3", 1000.0},
      {"1E+3", 1000.0},  {"25e-1", 2.5},   {"inf", inf},     {"-Infinity", -inf},
      {"INF", inf},      {"1e999", inf},   {"-1e999", -inf}, {"1e-999", 0.0},
      {"", std::nullopt},     {"+", std::nullopt},    {".", std::nullopt},
      {"1e", std::nullopt},   {"e3", std::nullopt},   {" 1", std::nullopt},
      {"1 ", std::nullopt},   {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"nan(1)", std::nullopt}, {"infinit", std::nullopt}, {"--1", std::nullopt},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_decimal_number(r.text), r.want);
  }
  const auto nan = parse_decimal_number("-NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(Numbers, RoundToInt32) {
  EXPECT_EQ(round_to_i32(670.5), 671);
  EXPECT_EQ(round_to_i32(-1330.5), -1331);
  EXPECT_EQ(round_to_i32(2.4999), 2);
  EXPECT_EQ(round_to_i32(1e12), 2147483647);
  EXPECT_EQ(round_to_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(round_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Brackets in strings (escaped quotes among them) do not count; a limit is inclusive.
TEST(JsonNesting, Table) {
  struct Row {
    std::string text;
    std::size_t limit;
    bool want;
  };
  const Row rows[] = {
      {"{}", 1, true},
      {"[[]]", 1, false},
      {R"({"a":[1,{"b":2}]})", 3, true},
      {R"({"a":[1,{"b":2}]})", 2, false},
      {R"(["[[[[", "\"[[["])", 1, true},
      {R"(["\\", [[]]])", 2, false},
      {"]]]][[", 2, true},
      {std::string(100'000, '[') + std::string(100'000, ']'), kMaxJsonNesting, false},
      {std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']'), kMaxJsonNesting, true},
      {R"(["\\\"[[", [[]]])", 2, false},
      // The rest of a text cut short inside a string is that string's.
      {R"(["\"[[[[)", 1, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(json_nesting_within(r.text, r.limit), r.want) << r.text.substr(0, 40);
  }
}

// A quote behind an odd run of backslashes is the string's own; the opening quote itself is
// never taken for part of such a run.
TEST(JsonStringEnd, Table) {
  constexpr std::size_t kNone = std::string_view::npos;
  struct Row {
    std::string_view text;
    std::size_t open;
    std::size_t want;
  };
  const Row rows[] = {
      {R"("")", 0, 1},            // empty
      {R"("abc")", 0, 4},         // plain
      {R"("a\"b")", 0, 5},        // an escaped quote
      {R"("a\\")", 0, 4},         // an escaped backslash
      {R"("\\\"")", 0, 5},        // both
      {R"("\\\\"x")", 0, 5},      // two escaped backslashes
      {R"(x\"ab")", 2, 5},        // the backslash before the opening quote is not the string's
      {R"("abc)", 0, kNone},      // cut short
      {R"("abc\")", 0, kNone},    // cut short after an escaped quote
      {R"("abc\\\")", 0, kNone},  // cut short after a backslash and an escaped quote
      {R"(")", 0, kNone},         // the opening quote last
  };
  for (const Row& r : rows) {
    EXPECT_EQ(json_string_end(r.text, r.open), r.want) << r.text;
  }
}

}  // namespace

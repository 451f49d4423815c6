#include "selection_text.hpp"

#include <gtest/gtest.h>

namespace {

// Text a person selected goes to the page as it is; anything else, with the reason.
TEST(SelectionForPage, TextGoesOtherBytesDoNot) {
  struct Row {
    std::string text;
    std::optional<std::string> want;
  };
  // clang-format off
  const Row rows[] = {
      {"a few words", "a few words"},
      {"lines\nwith\ttabs\r\nand a form feed\f", "lines\nwith\ttabs\r\nand a form feed\f"},
      {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
      {"", ""},
      {" \n\t ", ""},
      {std::string("ELF\0\x01\x02", 6), std::nullopt},
      {"bell\a", std::nullopt},
      {"escape\x1b[0m", std::nullopt},
      {"delete\x7f", std::nullopt},
      {"half \xF0\x9F\x98", std::nullopt},
      {"\xFF\xFE" "w\0i\0", std::nullopt},
  };
  // clang-format on
  for (const Row& r : rows) {
    std::string why;
    EXPECT_EQ(selection_for_page(r.text, why), r.want) << r.text;
    EXPECT_EQ(why.empty(), r.want.has_value()) << r.text;
  }
}

// A huge selection is cut to what the page can use, never inside a character.
TEST(SelectionForPage, AHugeOneIsCutAtACharacter) {
  std::string why;
  const std::string exact(kSelectionBytesForPage, 'a');
  EXPECT_EQ(selection_for_page(exact, why), exact);
  EXPECT_EQ(selection_for_page(exact + "b", why), exact);
  // Four-byte characters: the one that would straddle the bound goes whole.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string wide = "ab";
  while (wide.size() < 3 * kSelectionBytesForPage) wide += emoji;
  const auto cut = selection_for_page(wide, why);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), kSelectionBytesForPage - 2);
  EXPECT_EQ(cut->substr(cut->size() - 4), emoji);
  // Still more than the page keeps (20,000 characters), so the page says it cut it.
  EXPECT_GT(cut->size() / 4, 20'000u);
  EXPECT_TRUE(why.empty());
}

}  // namespace

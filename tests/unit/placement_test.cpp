#include "placement.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(Placement, RequestTable) {
  const PhysicalPoint pointer{800, 600};
  struct Row {
    std::vector<std::string> args;
    std::optional<PhysicalPoint> pointer;
    PositionRequest want;
  };
  const Row rows[] = {
      {{"murmel"}, pointer, {900, 600}},
      {{"murmel", "dark"}, PhysicalPoint{1600, 1200}, {1700, 1200}},
      {{"murmel", "dark", "0"}, pointer, {900, 600}},
      {{"murmel", "dark", "0", "junk"}, pointer, {900, 600}},
      {{"murmel", "dark", "1000", "40"}, pointer, {670, 40}},
      {{"murmel", "dark", "1000.5", "40"}, pointer, {671, 40}},
      {{"murmel", "dark", "-1000.5", "40"}, pointer, {-1331, 40}},
      {{"murmel", "dark", "0.0", "7"}, pointer, {-330, 7}},
      {{"murmel", "dark", "00", "7"}, pointer, {-330, 7}},
      {{"murmel", "dark", "100", "0"}, pointer, {-230, 0}},
      {{"murmel", "dark", "1e3", "+2.5"}, pointer, {670, 3}},
      {{"murmel", "dark", "inf", "-inf"}, pointer, {2147483647, -2147483647 - 1}},
      {{"murmel", "dark", "nan", "NaN"}, pointer, {0, 0}},
      // Not numbers, or no argument 3: the pointer rule.
      {{"murmel", "dark", "1000"}, pointer, {900, 600}},
      {{"murmel", "dark", "abc", "40"}, pointer, {900, 600}},
      {{"murmel", "dark", "0x10", "40"}, pointer, {900, 600}},
      {{"murmel", "dark", " 10", "40"}, pointer, {900, 600}},
      // A pointer that cannot be read (or Wayland) counts as (0, 0).
      {{"murmel"}, std::nullopt, {100, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(position_request(parse_launch_arguments(r.args).position, r.pointer), r.want);
  }
}

TEST(Placement, LogicalPositionRoundsHalfAwayFromZero) {
  EXPECT_EQ(to_logical({901, 600}, 2), (PositionRequest{451, 300}));
  EXPECT_EQ(to_logical({-901, -3}, 2), (PositionRequest{-451, -2}));
  EXPECT_EQ(to_logical({1700, 1200}, 2), (PositionRequest{850, 600}));
  EXPECT_EQ(to_logical({5, 5}, 0), (PositionRequest{5, 5}));
}

}  // namespace

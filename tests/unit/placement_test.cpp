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

// A 1280x1024 screen with a 40 pixel panel at the bottom, and a second monitor to its right.
constexpr PhysicalRect kArea{0, 0, 1280, 984};
constexpr PhysicalRect kRightMonitor{1280, 0, 1920, 1080};
constexpr PhysicalSize kStart{500, 250};

TEST(Placement, BesidePointerTable) {
  struct Row {
    const char* name;
    PhysicalPoint pointer;
    PhysicalRect area;
    PhysicalSize size;  // the size the window grows to after opening at kStart
    PositionRequest want_open;
    PositionRequest want_grown;
    PositionRequest want_shrunk;  // back at kStart after that
  };
  // clang-format off
  const Row rows[] = {
      {"middle", {640, 500}, kArea, {500, 400}, {740, 500}, {740, 500}, {740, 500}},
      {"middle, grown to the tallest", {640, 500}, kArea, {500, 800}, {740, 500}, {740, 184}, {740, 184}},
      {"top left corner", {0, 0}, kArea, {500, 800}, {100, 0}, {100, 0}, {100, 0}},
      {"top right corner", {1279, 0}, kArea, {500, 800}, {679, 0}, {679, 0}, {679, 0}},
      {"bottom right, over the panel", {1270, 1010}, kArea, {500, 800}, {670, 734}, {670, 184}, {670, 734}},
      {"bottom left corner", {0, 1023}, kArea, {500, 800}, {100, 734}, {100, 184}, {100, 734}},
      {"just fits below", {640, 734}, kArea, {500, 250}, {740, 734}, {740, 734}, {740, 734}},
      {"one pixel too low: above", {640, 735}, kArea, {500, 600}, {740, 485}, {740, 135}, {740, 485}},
      {"right edge", {1279, 512}, kArea, {500, 250}, {679, 512}, {679, 512}, {679, 512}},
      {"just fits on the right", {680, 512}, kArea, {500, 250}, {780, 512}, {780, 512}, {780, 512}},
      {"one pixel too far right: left", {681, 512}, kArea, {600, 250}, {81, 512}, {0, 512}, {81, 512}},
      {"fits on neither side: kept in", {150, 512}, PhysicalRect{0, 0, 600, 984}, {500, 250}, {0, 512}, {0, 512}, {0, 512}},
      {"second monitor, bottom right", {3190, 1070}, kRightMonitor, {500, 800}, {2590, 820}, {2590, 270}, {2590, 820}},
      {"taller than the area: its top in view", {640, 500}, PhysicalRect{0, 0, 1280, 600}, {500, 800}, {740, 250}, {740, 0}, {740, 250}},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PointerAnchor anchor = choose_pointer_sides(r.pointer, kStart, r.area);
    const PositionRequest opened = position_beside_pointer(anchor, kStart, r.area);
    EXPECT_EQ(opened, r.want_open);
    const PositionRequest grown = position_after_resize(anchor, opened, r.size, r.area);
    EXPECT_EQ(grown, r.want_grown);
    EXPECT_EQ(position_after_resize(anchor, grown, kStart, r.area), r.want_shrunk);
  }
}

// When the window goes exactly where the launch arguments say, wherever that is.
// A popped-out window's frame stays on the screen: 500 by 800 with a 24-pixel title bar on a
// 1280 by 1000 work area below a 24-pixel panel.
TEST(Placement, FrameInsideTable) {
  const PhysicalRect area{0, 24, 1280, 1000};
  struct Row {
    const char* name;
    PhysicalRect frame;
    FramePlacement want;
  };
  const Row rows[] = {
      {"inside stays", {300, 100, 502, 825}, {{300, 100}, 0, 0}},
      {"past the bottom moves up", {600, 216, 502, 825}, {{600, 199}, 0, 0}},
      {"past the right and the top", {900, -10, 502, 400}, {{778, 24}, 0, 0}},
      {"left of the area", {-40, 300, 502, 400}, {{0, 300}, 0, 0}},
      {"taller than the area", {100, 300, 502, 1100}, {{100, 24}, 0, 100}},
      {"wider and taller", {-5, -5, 1300, 1010}, {{0, 24}, 20, 10}},
      {"exactly the area", {0, 24, 1280, 1000}, {{0, 24}, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(frame_inside(r.frame, area), r.want);
  }
}

TEST(Placement, PositionArgumentsTable) {
  struct Row {
    std::vector<std::string> args;
    bool want;
  };
  const Row rows[] = {
      {{"murmel"}, false},
      {{"murmel", "dark", "0", "40"}, false},
      {{"murmel", "dark", "1000"}, false},
      {{"murmel", "dark", "x", "40"}, false},
      {{"murmel", "dark", "1000", "40"}, true},
      {{"murmel", "dark", "0.0", "40"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(parse_launch_arguments(r.args).position.has_value(), r.want);
  }
}

}  // namespace

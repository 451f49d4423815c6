#include "layer_placement.hpp"

#include <gtest/gtest.h>

namespace {

using Origin = LayerPlacement::Origin;

// A 1280x1024 output with a 40 pixel panel along the bottom: the usable area is 1280x984.
constexpr PhysicalSize kUsable{1280, 984};
constexpr PhysicalSize kOutput{1280, 1024};

TEST(LayerPlacement, BesidePointerKeepsTheEdgeRulesInTheUsableArea) {
  struct Row {
    PhysicalPoint pointer;
    PhysicalSize size;
    PositionRequest want;
  };
  // clang-format off
  const Row rows[] = {
      {{640, 500}, {500, 250}, {740, 500}},
      {{640, 900}, {500, 250}, {740, 650}},   // no room below: above the pointer
      {{1279, 0}, {500, 250}, {679, 0}},      // no room on the right: left of it
      {{0, 983}, {500, 250}, {100, 733}},     // the usable area's last row
      {{0, 0}, {500, 800}, {100, 0}},
      {{640, 500}, {500, 2000}, {740, 0}},    // taller than the area: its top stays in view
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::make_pair(r.pointer.x, r.pointer.y)));
    const LayerBesidePointer placed = layer_beside_pointer(r.pointer, r.size, kUsable);
    EXPECT_EQ(placed.placement, (LayerPlacement{Origin::Usable, r.want}));
  }
}

TEST(LayerPlacement, GrowingKeepsTheEdgeFacingThePointer) {
  // Opened below the pointer at 500: growing to 800 moves it up just enough, shrinking back
  // keeps the bottom edge where it is.
  const LayerBesidePointer below = layer_beside_pointer({640, 500}, {500, 250}, kUsable);
  const LayerPlacement tall = layer_after_resize(below.anchor, below.placement, {500, 800}, kUsable);
  EXPECT_EQ(tall, (LayerPlacement{Origin::Usable, {740, 184}}));
  EXPECT_EQ(layer_after_resize(below.anchor, tall, {500, 300}, kUsable), (LayerPlacement{Origin::Usable, {740, 184}}));

  // Opened above the pointer: the bottom edge stays at the pointer's height as it grows.
  const LayerBesidePointer above = layer_beside_pointer({1270, 900}, {500, 250}, kUsable);
  EXPECT_EQ(above.placement, (LayerPlacement{Origin::Usable, {670, 650}}));
  EXPECT_EQ(layer_after_resize(above.anchor, above.placement, {500, 800}, kUsable),
            (LayerPlacement{Origin::Usable, {670, 100}}));
}

TEST(LayerPlacement, GivenPositionsCountFromTheirOutputAndStayExact) {
  const PhysicalRect left{0, 0, 1280, 1024};
  const PhysicalRect right{1280, 0, 1920, 1080};
  EXPECT_EQ(layer_at_position({670, 40}, left), (LayerPlacement{Origin::Output, {670, 40}}));
  EXPECT_EQ(layer_at_position({1500, 40}, right), (LayerPlacement{Origin::Output, {220, 40}}));
  EXPECT_EQ(layer_at_position({-230, 0}, left), (LayerPlacement{Origin::Output, {-230, 0}}));

  const PhysicalRect outputs[] = {left, right};
  EXPECT_EQ(output_at({1500, 40}, outputs, 2), 1u);
  EXPECT_EQ(output_at({1279.5, 1023.5}, outputs, 2), 0u);
  EXPECT_EQ(output_at({-230, 0}, outputs, 2), 0u);  // off every output: the nearest
  EXPECT_EQ(output_at({4000, 500}, outputs, 2), 1u);
  EXPECT_EQ(output_at({0, 0}, outputs, 0), std::nullopt);
}

TEST(LayerPlacement, PointerOnAPanelIsTakenIntoTheUsableArea) {
  // On a bottom panel: the usable area starts at the output's top.
  EXPECT_EQ(pointer_in_usable_area({300, 1010}, kOutput, kUsable).y, 1010);
  // On a top panel of 40: the usable area starts below it.
  EXPECT_EQ(pointer_in_usable_area({300, 10}, kOutput, kUsable).y, -30);
  // A left panel of 60 on an output with no panel on the other axis.
  const PhysicalPoint left = pointer_in_usable_area({20, 500}, kOutput, {1220, 1024});
  EXPECT_EQ(left.x, -40);
  EXPECT_EQ(left.y, 500);
  // Placed from there, the popup stays inside the usable area.
  const LayerBesidePointer placed =
      layer_beside_pointer(pointer_in_usable_area({300, 1010}, kOutput, kUsable), {500, 250}, kUsable);
  EXPECT_EQ(placed.placement.margins, (PositionRequest{400, 734}));
}

}  // namespace

// Where the popup window opens: beside the pointer, or at the position arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "launch_arguments.hpp"

struct PhysicalPoint {
  double x;
  double y;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PositionRequest {
  std::int32_t x;
  std::int32_t y;
  bool operator==(const PositionRequest&) const = default;
};

// A window's size and a monitor's work area, in physical pixels.
struct PhysicalSize {
  double width;
  double height;
};

struct PhysicalRect {
  double x;
  double y;
  double width;
  double height;
};

// The sides of the pointer a window opened on. They stay for its later sizes, so a window that
// changes its size keeps its place beside the pointer (or moves just enough to stay in the work
// area) instead of jumping to the other side.
struct PointerAnchor {
  PhysicalPoint pointer;
  bool left = false;   // the window's right edge 100 pixels left of the pointer
  bool above = false;  // the window's bottom edge at the pointer's height
  bool operator==(const PointerAnchor&) const = default;
};

inline constexpr double kPointerOffsetX = 100.0;
inline constexpr double kArgumentOffsetX = -330.0;

// Physical pixels: (x - 330, y) for the position the launch arguments give; without one, 100 to
// the right of the pointer (nullopt counts as (0, 0)).
PositionRequest position_request(const std::optional<LaunchPosition>& position, std::optional<PhysicalPoint> pointer);

// The sides of `pointer` a window of `size` takes in `area`: right of it (100 pixels off) when
// it fits there, else left of it; below it when it fits, else above.
PointerAnchor choose_pointer_sides(PhysicalPoint pointer, PhysicalSize size, PhysicalRect area);

// The position of a window of `size` opening on the anchor's sides, moved as little as needed
// to lie wholly inside `area`; a window larger than the area keeps the area's top left corner
// in view.
PositionRequest position_beside_pointer(const PointerAnchor& anchor, PhysicalSize size, PhysicalRect area);

// The position of a window at `current` once it has taken `size`: the edge that faces the
// pointer stays (the top edge of a window below the pointer, the bottom edge of one above it;
// likewise left and right), and the window moves as little as needed to lie wholly inside
// `area`. So a window that grew and moved up does not jump back down when it shrinks.
PositionRequest position_after_resize(const PointerAnchor& anchor, PositionRequest current, PhysicalSize size,
                                      PhysicalRect area);

// Where a decorated window goes so that its frame (title bar and borders included) lies inside
// `area`, both in the same units: the frame's new top left corner, moved as little as needed,
// and how much the window gives up of its width and height where the frame is larger than the
// area (then the frame keeps the area's top left corner). A frame already inside stays put
// with nothing given up.
struct FramePlacement {
  PositionRequest frame;
  std::int32_t narrower = 0;
  std::int32_t shorter = 0;
  bool operator==(const FramePlacement&) const = default;
};
FramePlacement frame_inside(PhysicalRect frame, PhysicalRect area);

// The logical position for a physical request: each coordinate divided by `scale`, rounded
// half away from zero. A scale below 1 counts as 1.
PositionRequest to_logical(PositionRequest request, int scale);

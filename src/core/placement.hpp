// Where the popup window opens: beside the pointer, or at the position arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "launch_arguments.hpp"

struct PhysicalPoint {
  double x;
  double y;
};

struct PositionRequest {
  std::int32_t x;
  std::int32_t y;
  bool operator==(const PositionRequest&) const = default;
};

inline constexpr double kPointerOffsetX = 100.0;
inline constexpr double kArgumentOffsetX = -330.0;

// Physical pixels: (x - 330, y) for the position the launch arguments give; without one, 100 to
// the right of the pointer (nullopt counts as (0, 0)).
PositionRequest position_request(const std::optional<LaunchPosition>& position,
                                 std::optional<PhysicalPoint> pointer);

// The logical position for a physical request: each coordinate divided by `scale`, rounded
// half away from zero. A scale below 1 counts as 1.
PositionRequest to_logical(PositionRequest request, int scale);

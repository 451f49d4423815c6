#include "placement.hpp"

#include "text.hpp"

PositionRequest position_request(const std::optional<LaunchPosition>& position,
                                 std::optional<PhysicalPoint> pointer) {
  if (position) return {round_to_i32(position->x + kArgumentOffsetX), round_to_i32(position->y)};
  const PhysicalPoint p = pointer.value_or(PhysicalPoint{0.0, 0.0});
  return {round_to_i32(p.x + kPointerOffsetX), round_to_i32(p.y)};
}

PositionRequest to_logical(PositionRequest request, int scale) {
  const double s = scale < 1 ? 1.0 : static_cast<double>(scale);
  return {round_to_i32(request.x / s), round_to_i32(request.y / s)};
}

#include "placement.hpp"

#include <algorithm>

#include "text.hpp"

namespace {

// The start of a span of `length` placed at `wanted` and kept inside [low, high]; the low end
// wins when the span is longer than the range.
double clamp_span(double wanted, double length, double low, double high) {
  return std::max(low, std::min(wanted, high - length));
}

double left_of(const PointerAnchor& anchor, double width) {
  return anchor.left ? anchor.pointer.x - kPointerOffsetX - width : anchor.pointer.x + kPointerOffsetX;
}

double top_of(const PointerAnchor& anchor, double height) {
  return anchor.above ? anchor.pointer.y - height : anchor.pointer.y;
}

}  // namespace

PositionRequest position_request(const std::optional<LaunchPosition>& position, std::optional<PhysicalPoint> pointer) {
  if (position) return {round_to_i32(position->x + kArgumentOffsetX), round_to_i32(position->y)};
  const PhysicalPoint p = pointer.value_or(PhysicalPoint{0.0, 0.0});
  return {round_to_i32(p.x + kPointerOffsetX), round_to_i32(p.y)};
}

PointerAnchor choose_pointer_sides(PhysicalPoint pointer, PhysicalSize size, PhysicalRect area) {
  PointerAnchor anchor{pointer, false, false};
  anchor.left = left_of(anchor, size.width) + size.width > area.x + area.width;
  anchor.above = top_of(anchor, size.height) + size.height > area.y + area.height;
  return anchor;
}

PositionRequest position_beside_pointer(const PointerAnchor& anchor, PhysicalSize size, PhysicalRect area) {
  const double x = clamp_span(left_of(anchor, size.width), size.width, area.x, area.x + area.width);
  const double y = clamp_span(top_of(anchor, size.height), size.height, area.y, area.y + area.height);
  return {round_to_i32(x), round_to_i32(y)};
}

PositionRequest position_after_resize(const PointerAnchor& anchor, PositionRequest current, PhysicalSize size,
                                      PhysicalRect area) {
  const double wanted_x = anchor.left ? left_of(anchor, size.width) : current.x;
  const double wanted_y = anchor.above ? top_of(anchor, size.height) : current.y;
  const double x = clamp_span(wanted_x, size.width, area.x, area.x + area.width);
  const double y = clamp_span(wanted_y, size.height, area.y, area.y + area.height);
  return {round_to_i32(x), round_to_i32(y)};
}

FramePlacement frame_inside(PhysicalRect frame, PhysicalRect area) {
  const double width = std::min(frame.width, area.width);
  const double height = std::min(frame.height, area.height);
  return {{round_to_i32(clamp_span(frame.x, width, area.x, area.x + area.width)),
           round_to_i32(clamp_span(frame.y, height, area.y, area.y + area.height))},
          round_to_i32(frame.width - width),
          round_to_i32(frame.height - height)};
}

PositionRequest to_logical(PositionRequest request, int scale) {
  const double s = scale < 1 ? 1.0 : static_cast<double>(scale);
  return {round_to_i32(request.x / s), round_to_i32(request.y / s)};
}

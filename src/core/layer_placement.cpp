#include "layer_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace {

double distance_to(PhysicalPoint point, const PhysicalRect& rect) {
  const double dx = std::max({rect.x - point.x, 0.0, point.x - (rect.x + rect.width)});
  const double dy = std::max({rect.y - point.y, 0.0, point.y - (rect.y + rect.height)});
  return std::hypot(dx, dy);
}

// Where the usable area starts on one axis, for a pointer outside it: after the zones when the
// pointer lies within them at the start, else at the output's start (the zones at the end).
double usable_offset(double pointer, double output, double usable) {
  const double zones = std::max(0.0, output - usable);
  return pointer < zones ? zones : 0.0;
}

}  // namespace

std::optional<std::size_t> output_at(PhysicalPoint point, const PhysicalRect* outputs, std::size_t count) {
  std::optional<std::size_t> nearest;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < count; ++i) {
    const PhysicalRect& r = outputs[i];
    if (point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height) return i;
    const double d = distance_to(point, r);
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  return nearest;
}

LayerPlacement layer_at_position(PositionRequest logical, PhysicalRect output) {
  return {LayerPlacement::Origin::Output, {round_to_i32(logical.x - output.x), round_to_i32(logical.y - output.y)}};
}

LayerBesidePointer layer_beside_pointer(PhysicalPoint pointer, PhysicalSize size, PhysicalSize usable) {
  const PhysicalRect area{0.0, 0.0, usable.width, usable.height};
  const PointerAnchor anchor = choose_pointer_sides(pointer, size, area);
  return {anchor, {LayerPlacement::Origin::Usable, position_beside_pointer(anchor, size, area)}};
}

LayerPlacement layer_after_resize(const PointerAnchor& anchor, const LayerPlacement& current, PhysicalSize size,
                                  PhysicalSize usable) {
  const PhysicalRect area{0.0, 0.0, usable.width, usable.height};
  return {LayerPlacement::Origin::Usable, position_after_resize(anchor, current.margins, size, area)};
}

PhysicalPoint pointer_in_usable_area(PhysicalPoint on_output, PhysicalSize output, PhysicalSize usable) {
  const double dx = on_output.x - usable_offset(on_output.x, output.width, usable.width);
  const double dy = on_output.y - usable_offset(on_output.y, output.height, usable.height);
  return {dx, dy};
}

#include "placement.hpp"

#include "text.hpp"

PositionRequest position_request(const LaunchArguments& args, std::optional<PhysicalPoint> pointer) {
  if (args.size() > 2 && args[2] != "0") {
    const auto a2 = parse_decimal_number(args[2]);
    const auto a3 = args.size() > 3 ? parse_decimal_number(args[3]) : std::nullopt;
    if (a2 && a3) return {round_to_i32(*a2 + kArgumentOffsetX), round_to_i32(*a3)};
    // Without two numbers there is no position to honour: the pointer rule applies.
  }
  const PhysicalPoint p = pointer.value_or(PhysicalPoint{0.0, 0.0});
  return {round_to_i32(p.x + kPointerOffsetX), round_to_i32(p.y)};
}

PositionRequest to_logical(PositionRequest request, int scale) {
  const double s = scale < 1 ? 1.0 : static_cast<double>(scale);
  return {round_to_i32(request.x / s), round_to_i32(request.y / s)};
}

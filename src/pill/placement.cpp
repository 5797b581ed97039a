// Pill placement.
#include "pill/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlowen::pill {
namespace {

constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();

// Nearest integer, halves away from zero, clamped to 32 bits; NaN gives 0.
std::int32_t round_saturated(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(kMin)) return kMin;
  if (r >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(r);
}

std::int32_t saturate(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax)); }

}  // namespace

std::optional<Monitor> choose_pill_monitor(const std::optional<Rect>& target, std::span<const Monitor> monitors,
                                           const std::optional<Monitor>& primary) {
  if (target) {
    for (const Monitor& m : monitors)
      if (m.area == *target) return m;
  }
  if (primary) {
    for (const Monitor& m : monitors)
      if (m.area == primary->area) return m;
    return primary;
  }
  return std::nullopt;
}

Rect pill_rect(const Monitor& monitor) {
  const double s = monitor.scale;
  const std::int32_t width = round_saturated(kPillWidth * s);
  const std::int32_t height = round_saturated(kPillHeight * s);
  const std::int32_t offset = round_saturated(kPillBottomOffset * s);
  const Rect& work = monitor.work_area;
  // 64-bit arithmetic: no intermediate can overflow; C++ division truncates toward zero.
  const std::int64_t left = std::int64_t{work.x} + (std::int64_t{work.width} - width) / 2;
  const std::int64_t top = std::int64_t{work.y} + work.height - height - offset;
  return Rect{saturate(left), saturate(top), width, height};
}

}  // namespace parlowen::pill

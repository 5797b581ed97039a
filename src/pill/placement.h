#pragma once
// Where the pill goes: the monitor it is shown on (the paste target's, else
// the primary one) and its size and position there, bottom centre of the work
// area, scaled by the monitor's scale factor.
//
// Pure functions; callable from any thread. All coordinates are physical pixels.

#include <cstdint>
#include <optional>
#include <span>

namespace parlowen::pill {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  Rect area;       // the whole monitor
  Rect work_area;  // without panels and task bars
  double scale = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The pill's size in logical pixels and its gap above the work area's bottom.
inline constexpr double kPillWidth = 380;
inline constexpr double kPillHeight = 56;
inline constexpr double kPillBottomOffset = 64;

// The monitor of `monitors` whose area equals `target` exactly; else the one
// whose area equals the primary's, else the primary itself; else none.
[[nodiscard]] std::optional<Monitor> choose_pill_monitor(const std::optional<Rect>& target,
                                                         std::span<const Monitor> monitors,
                                                         const std::optional<Monitor>& primary);

// The pill's outer rectangle on `monitor`: 380 × 56 scaled, centred in the
// work area, 64 scaled above its bottom. Scaled values are rounded half away
// from zero and saturated to 32 bits.
// Example: scale 1.5 on a work area (0, 0, 1920, 1040) gives (675, 860, 570, 84).
[[nodiscard]] Rect pill_rect(const Monitor& monitor);

}  // namespace parlowen::pill

/*
 * Converts a window's place to and from JSON and fits a stored place to a given set of monitors.
 * PlaceFromJson accepts only the key set that ToJson writes and rejects the whole object on one
 * bad value. Fit compares the outer frame with monitor geometries to pick a monitor, then limits
 * size and position by that monitor's workarea. Its arithmetic takes the frame minus the content
 * as decoration size, which parsing keeps from being negative.
 */
#include "platform/gtk/place.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace tb::gtk {

using nlohmann::json;

namespace {

// X11 carries positions and sizes in 16 bits.
constexpr int kMinCoordinate = -32768, kMaxCoordinate = 32767, kMaxSize = 32767;

std::int64_t Overlap(const Rect& a, const Rect& b) {
  const std::int64_t w =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
      std::max(a.x, b.x);
  const std::int64_t h =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
      std::max(a.y, b.y);
  // Both extents must be positive, since two negative ones would multiply into a false area.
  return w > 0 && h > 0 ? w * h : 0;
}

// How far apart two rectangles lie (squared), 0 when they touch.
std::int64_t Gap(const Rect& a, const Rect& b) {
  // At most one difference is positive: spans 0 to 100 and 150 to 250 give 50 and -250, so 50.
  // Spans that overlap give 0.
  auto apart = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>({0, b0 - a1, a0 - b1});
  };
  const std::int64_t dx = apart(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
  const std::int64_t dy =
      apart(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
  return dx * dx + dy * dy;
}

// `value` within [low, high]; `low` where the range is empty.
int Within(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

json ToJson(const Place& place) {
  json out = {{"width", place.width},
              {"height", place.height},
              {"frameWidth", place.frame_width},
              {"frameHeight", place.frame_height},
              {"maximized", place.maximized}};
  // A lone coordinate is dropped, because PlaceFromJson takes both or neither.
  if (place.x && place.y) {
    out["x"] = *place.x;
    out["y"] = *place.y;
  }
  return out;
}

std::optional<Place> PlaceFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const bool at = value.contains("x") || value.contains("y");
  // The exact count, together with the lookups by name below, rules out unknown keys.
  if (value.size() != (at ? 7u : 5u)) return std::nullopt;
  auto number = [&](const char* key, int low, int high) -> std::optional<int> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    // Read as its own kind: an unsigned one past int64's range would wrap
    // into range as one.
    auto within = [&](auto n) {
      return std::cmp_greater_equal(n, low) && std::cmp_less_equal(n, high);
    };
    if (it->is_number_unsigned() ? !within(it->get<std::uint64_t>())
                                 : !within(it->get<std::int64_t>())) {
      return std::nullopt;
    }
    return it->get<int>();
  };
  Place place;
  auto width = number("width", 1, kMaxSize);
  auto height = number("height", 1, kMaxSize);
  if (!width || !height) return std::nullopt;
  // The content width is the lower bound, so a frame smaller than its content is refused.
  auto frame_width = number("frameWidth", *width, kMaxSize);
  auto frame_height = number("frameHeight", *height, kMaxSize);
  auto maximized = value.find("maximized");
  if (!frame_width || !frame_height || maximized == value.end() || !maximized->is_boolean()) {
    return std::nullopt;
  }
  if (at) {
    place.x = number("x", kMinCoordinate, kMaxCoordinate);
    place.y = number("y", kMinCoordinate, kMaxCoordinate);
    if (!place.x || !place.y) return std::nullopt;
  }
  place.width = *width;
  place.height = *height;
  place.frame_width = *frame_width;
  place.frame_height = *frame_height;
  place.maximized = maximized->get<bool>();
  return place;
}

Place Fit(const Place& place, std::span<const Monitor> monitors, int min_width, int min_height) {
  // The frame's decorations, as the window manager drew them last.
  const int extra_width = place.frame_width - place.width;
  const int extra_height = place.frame_height - place.height;
  Place out = place;
  auto size = [&](int width, int height) {
    out.width = width;
    out.height = height;
    out.frame_width = width + extra_width;
    out.frame_height = height + extra_height;
  };
  // With no monitors, only the minimums apply and the position stays as stored.
  size(std::max(place.width, min_width), std::max(place.height, min_height));
  if (monitors.empty()) return out;
  const Monitor* on = &monitors.front();
  if (place.x && place.y) {
    const Rect frame{*place.x, *place.y, place.frame_width, place.frame_height};
    // Starting at 0 with a strict comparison means a tie keeps the earlier monitor, and most stays
    // 0 when the frame overlaps none.
    std::int64_t most = 0, nearest = std::numeric_limits<std::int64_t>::max();
    for (const Monitor& m : monitors) {
      if (auto shared = Overlap(frame, m.geometry); shared > most) {
        most = shared;
        on = &m;
      }
    }
    if (most == 0) {
      for (const Monitor& m : monitors) {
        if (auto gap = Gap(frame, m.geometry); gap < nearest) {
          nearest = gap;
          on = &m;
        }
      }
    }
  }
  const Rect& area = on->workarea;
  // Works from the stored size again, and the minimum wins over the workarea. With an area 1000
  // wide and 10 of decoration, a width of 1200 becomes 990, but a minimum of 1100 gives a frame of
  // 1110.
  size(std::max(min_width, std::min(place.width, area.width - extra_width)),
       std::max(min_height, std::min(place.height, area.height - extra_height)));
  if (place.x && place.y) {
    // A frame wider than the area makes the upper bound fall below area.x, and Within then returns
    // area.x, keeping the left edge in view.
    out.x = Within(*place.x, area.x, area.x + area.width - out.frame_width);
    out.y = Within(*place.y, area.y, area.y + area.height - out.frame_height);
  }
  return out;
}

}  // namespace tb::gtk

// Where a window was left, and where it comes back: the place a window
// process reports as the user moves and resizes its window, which the next
// show (in the same process or a new one) fits within the screen as it is
// then. Plain values; what GTK gives and takes is read and set by the window.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>

namespace tb::gtk {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A window's place as GTK gives it under X11: the top-left corner of the
// window manager's frame around it (gtk_window_get_position, which
// gtk_window_move takes back), its own size (gtk_window_get_size, which
// gtk_window_resize takes back) and the frame's outer size, the same as its
// own where no window manager draws one. Where the display places windows
// itself (Wayland) no corner is known, and the frame is taken as the window.
struct Place {
  std::optional<int> x, y;  // both or neither
  int width = 0, height = 0;
  int frame_width = 0, frame_height = 0;
  bool maximized = false;  // the size and corner are those it had before
  bool operator==(const Place&) const = default;
};

// A monitor of the screen, its work area within it (what panels leave).
struct Monitor {
  Rect geometry, workarea;
};

// The place's message form, and back. A place another process sent is
// untrusted: anything but its own keys with integers in the ranges X11
// takes (and a frame no smaller than the window) gives nothing.
nlohmann::json ToJson(const Place& place);
std::optional<Place> PlaceFromJson(const nlohmann::json& value);

// Where `place` comes back on `monitors` (the primary first): within the
// monitor it lay on most, or the nearest one when it lies on none (that
// monitor has gone), its frame inside that monitor's work area, and its own
// size no smaller than the minimum nor, but for the minimum, larger than the
// work area leaves the frame. A place with no corner takes the first
// monitor's work area for its bounds. No monitors: the place as it is, no
// smaller than the minimum.
Place Fit(const Place& place, std::span<const Monitor> monitors, int min_width, int min_height);

}  // namespace tb::gtk

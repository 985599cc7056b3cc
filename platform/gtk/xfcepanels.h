// xfce4-panel's settings that tell how its panels look, as its settings
// store (xfconfd, channel "xfce4-panel") keeps them.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

typedef struct _GVariant GVariant;

namespace tb::gtk {

// One of the panels.
struct XfcePanelSays {
  // The plugins it holds, by their numbers.
  std::vector<int> plugin_ids;
  // background-style: 0 the theme's background, 1 a colour the user gave,
  // 2 an image; -1 a value no panel writes.
  std::optional<int> background_style;
  // The colour (background-rgba, or an older panel's background-color):
  // red, green, blue as sRGB, and opacity, each from 0 to 1.
  std::optional<std::array<double, 4>> background;

  bool operator==(const XfcePanelSays&) const = default;
};

struct XfceSays {
  // The panels' dark mode, where it is set.
  std::optional<bool> dark_mode;
  // The panels by their numbers: those the store lists as the panels (all
  // it keeps settings for where it lists none).
  std::map<int, XfcePanelSays> panels;

  bool operator==(const XfceSays&) const = default;
};

// The store's properties under "/panels" (a{sv}, as its GetAllProperties
// gives them; null where it has none), in the types it hands back, bounded
// to what a desktop has.
XfceSays ReadXfcePanels(GVariant* properties);

}  // namespace tb::gtk

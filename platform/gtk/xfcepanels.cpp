#include "platform/gtk/xfcepanels.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>

namespace tb::gtk {
namespace {

// A number of any of the bus's numeric types, in a variant or not: the
// settings store hands back what it keeps in the type it keeps it in (and
// an older panel's 16-bit colour channels as 32-bit ones).
std::optional<double> NumberOf(GVariant* value, bool integer) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    auto number = NumberOf(inner, integer);
    g_variant_unref(inner);
    return number;
  }
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_DOUBLE:
      if (integer) return std::nullopt;
      return g_variant_get_double(value);
    case G_VARIANT_CLASS_BYTE:
      return g_variant_get_byte(value);
    case G_VARIANT_CLASS_INT16:
      return g_variant_get_int16(value);
    case G_VARIANT_CLASS_UINT16:
      return g_variant_get_uint16(value);
    case G_VARIANT_CLASS_INT32:
      return g_variant_get_int32(value);
    case G_VARIANT_CLASS_UINT32:
      return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64:
      return static_cast<double>(g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64:
      return static_cast<double>(g_variant_get_uint64(value));
    default:
      return std::nullopt;
  }
}

// An integer that fits an int, or none.
std::optional<int> IntegerOf(GVariant* value) {
  const auto number = NumberOf(value, true);
  if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

// The numbers of an array the settings store keeps (av), the first `limit`
// of them; none where any is not a number.
std::optional<std::vector<double>> NumbersOf(GVariant* value, bool integer, size_t limit) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) return std::nullopt;
  std::vector<double> out;
  const size_t n = std::min<size_t>(g_variant_n_children(value), limit);
  for (size_t i = 0; i < n; ++i) {
    GVariant* item = g_variant_get_child_value(value, i);
    const auto number = NumberOf(item, integer);
    g_variant_unref(item);
    if (!number) return std::nullopt;
    out.push_back(*number);
  }
  return out;
}

// The numbers of panels or of plugins.
std::vector<int> IntegersOf(GVariant* value, size_t limit) {
  std::vector<int> out;
  for (double n : NumbersOf(value, true, limit).value_or(std::vector<double>{})) {
    if (n >= INT_MIN && n <= INT_MAX) out.push_back(static_cast<int>(n));
  }
  return out;
}

// A colour of four channels from 0 to `full`; none where it has not four,
// or one lies outside.
std::optional<std::array<double, 4>> ColourOf(GVariant* value, bool integer, double full) {
  const auto channels = NumbersOf(value, integer, 5);
  if (!channels || channels->size() != 4) return std::nullopt;
  std::array<double, 4> colour;
  for (size_t i = 0; i < 4; ++i) {
    if (!((*channels)[i] >= 0 && (*channels)[i] <= full)) return std::nullopt;
    colour[i] = (*channels)[i] / full;
  }
  return colour;
}

// Bounds on what the store may hold, far above any real desktop's.
constexpr size_t kMaxPanels = 64, kMaxPlugins = 512;

}  // namespace

XfceSays ReadXfcePanels(GVariant* properties) {
  XfceSays says;
  if (properties == nullptr || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) {
    return says;
  }
  std::optional<std::vector<int>> listed;
  std::map<int, XfcePanelSays> panels;
  // An older panel's colour, which stands where the panel keeps no other.
  std::map<int, std::array<double, 4>> older;
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_loop(&iter, "{&sv}", &name, &value)) {
    std::string_view key = name;
    if (key == "/panels/dark-mode") {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        says.dark_mode = g_variant_get_boolean(value) != FALSE;
      }
      continue;
    }
    if (key == "/panels") {
      listed = IntegersOf(value, kMaxPanels);
      continue;
    }
    // "/panels/panel-<number>/<setting>"
    constexpr std::string_view kPanel = "/panels/panel-";
    if (!key.starts_with(kPanel)) continue;
    key.remove_prefix(kPanel.size());
    int number = 0;
    const auto [end, err] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (err != std::errc() || end == key.data() || end == key.data() + key.size() || *end != '/') {
      continue;
    }
    key.remove_prefix(end - key.data() + 1);
    if (key != "plugin-ids" && key != "background-style" && key != "background-rgba" &&
        key != "background-color") {
      continue;
    }
    if (!panels.contains(number) && panels.size() >= kMaxPanels) continue;
    XfcePanelSays& panel = panels[number];
    if (key == "plugin-ids") {
      panel.plugin_ids = IntegersOf(value, kMaxPlugins);
    } else if (key == "background-style") {
      // A style this reading does not know stands as one.
      panel.background_style = IntegerOf(value).value_or(-1);
    } else if (key == "background-rgba") {
      panel.background = ColourOf(value, false, 1);
    } else if (auto colour = ColourOf(value, true, 65535)) {
      // Its fourth channel is left aside: taken as opaque.
      (*colour)[3] = 1;
      older[number] = *colour;
    }
  }
  for (const auto& [number, colour] : older) {
    if (!panels[number].background) panels[number].background = colour;
  }
  if (!listed) {
    says.panels = std::move(panels);
    return says;
  }
  // The panels it lists are its panels, with the theme's look where it keeps
  // nothing of theirs; settings left by a panel removed are no panel's.
  for (int number : *listed) says.panels[number] = panels[number];
  return says;
}

}  // namespace tb::gtk

// Where a window comes back on the screen as it is now, and what of a place
// another process sends is taken.
#include "platform/gtk/place.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tb::gtk {
namespace {

using nlohmann::json;

constexpr int kMinWidth = 1000, kMinHeight = 640;

// A monitor whose work area leaves a panel of `panel` pixels at its top.
Monitor Screen(int x, int y, int width, int height, int panel = 0) {
  return {{x, y, width, height}, {x, y + panel, width, height - panel}};
}

// A place with a frame of 2 pixels each side and a title bar of 24 above.
Place Framed(int x, int y, int width, int height) {
  return {.x = x,
          .y = y,
          .width = width,
          .height = height,
          .frame_width = width + 4,
          .frame_height = height + 26};
}

TEST(PlaceTest, ComesBackWithinTheMonitorItWasOn) {
  const std::vector<Monitor> one{Screen(0, 0, 1920, 1080, 32)};
  // The left one primary, the right one above it.
  const std::vector<Monitor> two{Screen(0, 0, 1920, 1080, 32), Screen(1920, -200, 2560, 1440)};
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    Place left;
    Place back;
  } cases[] = {
      {"where it was, on the screen", one, Framed(420, 160, 1100, 700),
       Framed(420, 160, 1100, 700)},
      {"under the panel: below it", one, Framed(100, 0, 1100, 700), Framed(100, 32, 1100, 700)},
      {"past the right and bottom edges: inside them", one, Framed(1500, 900, 1100, 700),
       Framed(1920 - 1104, 1080 - 726, 1100, 700)},
      {"past the left and top edges: inside them", one, Framed(-300, -50, 1100, 700),
       Framed(0, 32, 1100, 700)},
      {"larger than the work area: as large as it leaves the frame", one, Framed(0, 0, 2400, 1400),
       Framed(0, 32, 1920 - 4, 1080 - 32 - 26)},
      {"on the second monitor: stays on it", two, Framed(2500, 100, 1280, 800),
       Framed(2500, 100, 1280, 800)},
      {"across both, mostly on the second: inside the second", two, Framed(1500, 0, 1280, 800),
       Framed(1920, 0, 1280, 800)},
      {"on a monitor gone, right of the screen: on the nearest", one, Framed(2500, 300, 1280, 800),
       Framed(1920 - 1284, 1080 - 826, 1280, 800)},
      {"on a monitor gone, far above: on the nearest", two, Framed(2000, -3000, 1280, 800),
       Framed(2000, -200, 1280, 800)},
      {"smaller than the minimum: the minimum", one, Framed(10, 40, 600, 400),
       Framed(10, 40, kMinWidth, kMinHeight)},
      {"a screen smaller than the minimum: the minimum, at the work area's corner",
       {Screen(0, 0, 800, 600)},
       Framed(100, 100, 1280, 800),
       Framed(0, 0, kMinWidth, kMinHeight)},
      {"maximized: its size from before, still maximized", one,
       [] {
         Place p = Framed(3000, 200, 1280, 800);
         p.maximized = true;
         return p;
       }(),
       [] {
         Place p = Framed(1920 - 1284, 200, 1280, 800);
         p.maximized = true;
         return p;
       }()},
      {"no corner known: the size, within the primary's work area", two,
       Place{.width = 3000, .height = 700, .frame_width = 3000, .frame_height = 700},
       Place{.width = 1920, .height = 700, .frame_width = 1920, .frame_height = 700}},
      {"no monitors: as it was, no smaller than the minimum",
       {},
       Framed(5000, 5000, 1280, 600),
       Framed(5000, 5000, 1280, kMinHeight)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJson(Fit(c.left, c.monitors, kMinWidth, kMinHeight)), ToJson(c.back));
  }
}

// What a window process reports is untrusted: a place is taken only whole,
// with integers X11 can hold, and a frame no smaller than the window.
TEST(PlaceTest, ATakenPlaceIsWholeAndWithinX11sRanges) {
  const json good = ToJson(Framed(-20, 30, 1280, 800));
  ASSERT_EQ(PlaceFromJson(good), Framed(-20, 30, 1280, 800));
  // As read from a line, where a positive number is an unsigned one.
  ASSERT_EQ(PlaceFromJson(json::parse(good.dump())), Framed(-20, 30, 1280, 800));
  const json no_corner = {{"width", 1280},
                          {"height", 800},
                          {"frameWidth", 1280},
                          {"frameHeight", 800},
                          {"maximized", false}};
  ASSERT_EQ(PlaceFromJson(no_corner),
            (Place{.width = 1280, .height = 800, .frame_width = 1280, .frame_height = 800}));
  auto with = [&](const char* key, json value) {
    json changed = good;
    if (value.is_discarded()) {
      changed.erase(key);
    } else {
      changed[key] = std::move(value);
    }
    return changed;
  };
  const json gone = json(json::value_t::discarded);
  const json refused[] = {
      json(nullptr),
      json::array({-20, 30, 1280, 800}),
      with("x", gone),
      with("y", gone),
      with("width", gone),
      with("maximized", gone),
      with("x", 40000),
      with("y", -40000),
      // Past int64's range, where they would wrap to -1 and -30.
      with("x", std::numeric_limits<std::uint64_t>::max()),
      with("y", std::numeric_limits<std::uint64_t>::max() - 29),
      with("x", 1.5),
      with("y", "30"),
      with("width", 0),
      with("height", -800),
      with("width", 40000),
      with("frameWidth", 1279),
      with("frameHeight", 40000),
      with("maximized", 1),
      with("title", "more"),
  };
  for (const auto& value : refused) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(PlaceFromJson(value).has_value());
  }
}

}  // namespace
}  // namespace tb::gtk

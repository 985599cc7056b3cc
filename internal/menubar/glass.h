// The menu-bar sight glass: its geometry, the pixel drawing shared by the
// animated frames and the fixed icons, the bolt chase and the level easing.
//
// Coordinates are centred on the glass in the 120 by 120 design space: x to
// the right, y downwards, both from -60 to 60.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace tb::menubar {

// Radii of the drawn glass, in design units.
inline constexpr double kRimOuter = 58.3;
inline constexpr double kFlangeOuter = 56;
inline constexpr double kWindowRadius = 33.4;
inline constexpr double kBoltRadius = 4.5;
inline constexpr double kBoltCircle = 44.7;
inline constexpr int kBolts = 8;

// Liquid surfaces (centred y).
inline constexpr double kSurfaceFull = 6;
inline constexpr double kSurfaceRising = 11;
inline constexpr double kSurfaceEmpty = 38;

// Pixel size of a drawn frame, and of a fixed image.
inline constexpr int kFrameSize = 72;
inline constexpr int kFixedSize = 366;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kRim{236, 234, 228};
inline constexpr Rgb kInk{17, 20, 23};
inline constexpr Rgb kWindow{255, 255, 255};
inline constexpr Rgb kOrange{240, 122, 58};

using Bolts = std::array<double, kBolts>;

// One sample of a drawing: its colour, or nothing where the drawing does
// not cover the point.
struct Sample {
  bool covered = false;
  Rgb colour{0, 0, 0};
};

// The colour of the glass at a point, with the liquid at or below `surface`.
Sample GlassAt(double x, double y, double surface, const Bolts& bolts);

// A drawing as premultiplied RGBA pixels, row by row.
struct Pixels {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// Draws a `size` by `size` image of the 120 unit design space with 4 by 4
// samples a pixel: each channel is the rounded mean of the covered samples'
// channels (alpha 255 each), uncovered samples adding nothing.
// `uniform(x0, y0, x1, y1)`, given the box of a pixel's samples, may answer
// the one sample that all of them would give, sparing the other fifteen.
template <class At, class Uniform>
Pixels Render(int size, const At& at, const Uniform& uniform);
template <class At>
Pixels Render(int size, const At& at) {
  return Render(size, at, [](double, double, double, double) { return std::optional<Sample>(); });
}

// The one sample that every point of the box gives, when the box lies wholly
// within one part of the glass; nothing when it may not.
std::optional<Sample> GlassIn(double x0, double y0, double x1, double y1, double surface,
                              const Bolts& bolts);

// PNG bytes of the pixels.
std::string EncodePng(const Pixels& pixels);
// The pixels of PNG bytes; empty when they are no PNG image.
Pixels DecodePng(const std::string& png);

// The glass at `surface` with the bolts' brightnesses, 72 by 72: the
// pixels, and their PNG bytes.
Pixels GlassPixels(double surface, const Bolts& bolts);
std::string DrawGlass(double surface, const Bolts& bolts);

// The cubic Bezier timing curve (0.3, 0.7), (0.2, 1) at x.
double Ease(double x);

// The bolts' brightnesses of the chase at `t` since the animation began.
Bolts Chase(std::chrono::milliseconds t);

// The fixed images of the glass.
enum class Icon { kIdle, kIdleUpdate, kSignIn, kTrouble, kConnected, kConnectedUpdate };
// Whether an icon is a template image: a plain shape that takes the
// desktop's foreground colour.
bool IsTemplate(Icon icon);

// PNG bytes of a fixed image, 366 by 366, for a panel of the given tone.
// Template images come black for light panels, white for dark ones, and
// black with a white halo, readable on either, for a panel of unknown tone.
// Drawn once and kept.
const std::string& FixedImage(Icon icon, shell::PanelTone tone = shell::PanelTone::kUnknown);

// The 16 frames of the connecting glass over one 1.2 s chase cycle, 75 ms
// apart. Drawn once and kept.
const std::vector<std::string>& SpinnerFrames();
// The connecting glass without motion: bolts 0, 6 and 7 lit. Drawn once and
// kept.
const std::string& StillGlass();

// ---- implementation of Render

namespace detail {
// Rounds the mean of 16 samples half away from zero.
inline std::uint8_t Mean16(int sum) { return static_cast<std::uint8_t>((sum + 8) / 16); }
}  // namespace detail

template <class At, class Uniform>
void RenderPixel(Pixels& out, int c, int r, const At& at, const Uniform& uniform) {
  const double scale = 120.0 / out.size;
  auto coord = [scale](int pixel, int i) { return (pixel + (i + 0.5) / 4) * scale - 60; };
  std::uint8_t* px = &out.rgba[(static_cast<size_t>(r) * out.size + c) * 4];
  if (std::optional<Sample> all = uniform(coord(c, 0), coord(r, 0), coord(c, 3), coord(r, 3))) {
    if (all->covered) {
      px[0] = all->colour.r;
      px[1] = all->colour.g;
      px[2] = all->colour.b;
      px[3] = 255;
    } else {
      std::fill(px, px + 4, 0);
    }
    return;
  }
  int sum[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    double y = coord(r, j);
    for (int i = 0; i < 4; ++i) {
      Sample s = at(coord(c, i), y);
      if (!s.covered) continue;
      sum[0] += s.colour.r;
      sum[1] += s.colour.g;
      sum[2] += s.colour.b;
      sum[3] += 255;
    }
  }
  for (int k = 0; k < 4; ++k) px[k] = detail::Mean16(sum[k]);
}

template <class At, class Uniform>
Pixels Render(int size, const At& at, const Uniform& uniform) {
  Pixels out{size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) RenderPixel(out, c, r, at, uniform);
  }
  return out;
}

}  // namespace tb::menubar

#include "internal/menubar/glass.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace tb::menubar {
namespace {

// Squared distances spare a square root in a loop that runs for every
// sample; the radii are squared the same way, so boundaries stay exact.
double Square(double v) { return v * v; }
double Distance2(double x, double y) { return x * x + y * y; }

struct Point {
  double x, y;
};

// Bolt i sits at -67.5 + 45 i degrees, clockwise on screen since y points
// down.
const std::array<Point, kBolts>& BoltCentres() {
  static const std::array<Point, kBolts> kCentres = [] {
    std::array<Point, kBolts> out;
    for (int i = 0; i < kBolts; ++i) {
      double a = (-67.5 + 45.0 * i) * std::numbers::pi / 180.0;
      out[i] = {kBoltCircle * std::cos(a), kBoltCircle * std::sin(a)};
    }
    return out;
  }();
  return kCentres;
}

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double t) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

Rgb BoltColour(double brightness) {
  double t = std::min(brightness, 1.0);
  return {Mix(kInk.r, kOrange.r, t), Mix(kInk.g, kOrange.g, t), Mix(kInk.b, kOrange.b, t)};
}

// The nearest and the farthest squared distance from (px, py) to a point of
// the box.
void Reach(double x0, double y0, double x1, double y1, double px, double py, double& nearest,
           double& farthest) {
  double nx = std::clamp(px, x0, x1), ny = std::clamp(py, y0, y1);
  nearest = Distance2(nx - px, ny - py);
  double fx = std::max(std::abs(x0 - px), std::abs(x1 - px));
  double fy = std::max(std::abs(y0 - py), std::abs(y1 - py));
  farthest = Distance2(fx, fy);
}

const double kRimOuter2 = Square(kRimOuter);
const double kFlangeOuter2 = Square(kFlangeOuter);
const double kWindowRadius2 = Square(kWindowRadius);
const double kBoltRadius2 = Square(kBoltRadius);

}  // namespace

Sample GlassAt(double x, double y, double surface, const Bolts& bolts) {
  double d = Distance2(x, y);
  if (d > kRimOuter2) return {};
  if (d > kFlangeOuter2) return {true, kRim};
  if (d > kWindowRadius2) {
    for (int i = 0; i < kBolts; ++i) {
      if (bolts[i] <= 0) continue;
      const Point& b = BoltCentres()[i];
      if (Distance2(x - b.x, y - b.y) > kBoltRadius2) continue;
      return {true, BoltColour(bolts[i])};
    }
    return {true, kInk};
  }
  return {true, y >= surface ? kOrange : kWindow};
}

std::optional<Sample> GlassIn(double x0, double y0, double x1, double y1, double surface,
                              const Bolts& bolts) {
  double nearest, farthest;
  Reach(x0, y0, x1, y1, 0, 0, nearest, farthest);
  if (nearest > kRimOuter2) return Sample{};
  if (nearest > kFlangeOuter2 && farthest <= kRimOuter2) return Sample{true, kRim};
  if (farthest <= kWindowRadius2) {
    if (y0 >= surface) return Sample{true, kOrange};
    if (y1 < surface) return Sample{true, kWindow};
    return std::nullopt;
  }
  if (nearest <= kWindowRadius2 || farthest > kFlangeOuter2) return std::nullopt;
  // Wholly on the flange: plain ink unless a lit bolt reaches into the box.
  for (int i = 0; i < kBolts; ++i) {
    if (bolts[i] <= 0) continue;
    const Point& b = BoltCentres()[i];
    double in, out;
    Reach(x0, y0, x1, y1, b.x, b.y, in, out);
    if (in > kBoltRadius2) continue;
    // The first lit bolt wins where bolts would overlap.
    if (out <= kBoltRadius2) return Sample{true, BoltColour(bolts[i])};
    return std::nullopt;
  }
  return Sample{true, kInk};
}

namespace {

void PutBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift & 0xff));
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start);
  PutBig32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// Written here rather than through cairo's PNG writer, whose strongest
// compression took twice as long as sampling a frame: a chasing glass
// encodes a frame every 75 ms.
std::string EncodePng(const Pixels& pixels) {
  const int n = pixels.size;
  std::string raw(static_cast<size_t>(n) * (n * 4 + 1), '\0');
  const std::uint8_t* px = pixels.rgba.data();
  for (int r = 0; r < n; ++r) {
    auto* row = reinterpret_cast<std::uint8_t*>(raw.data()) + static_cast<size_t>(r) * (n * 4 + 1);
    *row++ = 1;  // each byte less the one a pixel before: plain areas become zeros
    std::uint8_t left[4] = {0, 0, 0, 0};
    for (int c = 0; c < n; ++c, px += 4, row += 4) {
      const unsigned a = px[3];
      std::uint8_t straight[4] = {px[0], px[1], px[2], px[3]};
      // PNG holds straight alpha; only edge pixels are partly covered.
      if (a != 255 && a != 0) {
        for (int k = 0; k < 3; ++k)
          straight[k] = static_cast<std::uint8_t>((px[k] * 255u + a / 2) / a);
      }
      for (int k = 0; k < 4; ++k) {
        row[k] = static_cast<std::uint8_t>(straight[k] - left[k]);
        left[k] = straight[k];
      }
    }
  }
  // After the filter the rows are mostly runs of zeros.
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE);
  std::string packed(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);

  std::string header;
  PutBig32(header, static_cast<std::uint32_t>(n));
  PutBig32(header, static_cast<std::uint32_t>(n));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

Pixels DecodePng(const std::string& png) {
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Pixels out;
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && w == h &&
      cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    out.size = w;
    out.rgba.resize(static_cast<size_t>(w) * w * 4);
    for (int r = 0; r < w; ++r) {
      auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(r) * stride);
      for (int c = 0; c < w; ++c) {
        std::uint8_t* px = &out.rgba[(static_cast<size_t>(r) * w + c) * 4];
        px[0] = row[c] >> 16 & 0xff;
        px[1] = row[c] >> 8 & 0xff;
        px[2] = row[c] & 0xff;
        px[3] = row[c] >> 24;
      }
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

namespace {

// Most of a frame is the same in every frame: the pixels that neither the
// liquid nor any bolt can reach are drawn once, and only the others per frame.
struct FrameBase {
  Pixels pixels;
  std::vector<std::pair<int, int>> changing;  // column, row
};

const FrameBase& Base() {
  static const FrameBase kBase = [] {
    FrameBase b;
    b.pixels = Render(kFrameSize, [](double x, double y) { return GlassAt(x, y, 0, Bolts{}); });
    const double scale = 120.0 / kFrameSize;
    auto coord = [scale](int pixel, int i) { return (pixel + (i + 0.5) / 4) * scale - 60; };
    for (int r = 0; r < kFrameSize; ++r) {
      for (int c = 0; c < kFrameSize; ++c) {
        double x0 = coord(c, 0), y0 = coord(r, 0), x1 = coord(c, 3), y1 = coord(r, 3);
        double nearest, farthest;
        Reach(x0, y0, x1, y1, 0, 0, nearest, farthest);
        bool changes = nearest <= kWindowRadius2;
        for (const Point& bolt : BoltCentres()) {
          Reach(x0, y0, x1, y1, bolt.x, bolt.y, nearest, farthest);
          changes = changes || nearest <= kBoltRadius2;
        }
        if (changes) b.changing.emplace_back(c, r);
      }
    }
    return b;
  }();
  return kBase;
}

}  // namespace

Pixels GlassPixels(double surface, const Bolts& bolts) {
  const FrameBase& base = Base();
  Pixels out = base.pixels;
  auto at = [&](double x, double y) { return GlassAt(x, y, surface, bolts); };
  auto uniform = [&](double x0, double y0, double x1, double y1) {
    return GlassIn(x0, y0, x1, y1, surface, bolts);
  };
  for (auto [c, r] : base.changing) RenderPixel(out, c, r, at, uniform);
  return out;
}

std::string DrawGlass(double surface, const Bolts& bolts) {
  return EncodePng(GlassPixels(surface, bolts));
}

double Ease(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto curve_x = [](double s) {
    return 3 * (1 - s) * (1 - s) * s * 0.3 + 3 * (1 - s) * s * s * 0.2 + s * s * s;
  };
  auto curve_y = [](double s) {
    return 3 * (1 - s) * (1 - s) * s * 0.7 + 3 * (1 - s) * s * s + s * s * s;
  };
  double low = 0, high = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (low + high) / 2;
    if (curve_x(mid) >= x) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return curve_y((low + high) / 2);
}

Bolts Chase(std::chrono::milliseconds t) {
  constexpr long long kCycle = 1200, kApart = 150;
  Bolts out{};
  for (int i = 0; i < kBolts; ++i) {
    long long since = (t.count() - kApart * i) % kCycle;
    if (since < 0) since += kCycle;
    double phase = static_cast<double>(since) / kCycle;
    out[i] = phase < 0.45 ? 1 - phase / 0.45 : 0;
  }
  return out;
}

bool IsTemplate(Icon icon) { return icon != Icon::kConnected && icon != Icon::kConnectedUpdate; }

namespace {

// The update badge: a round notch cut out of the ring with an upward arrow
// in it.
struct Badge {
  double cx, cy;
  static constexpr double kNotch = 15;
  // How far a grown edge of the arrow's head moves along y for each unit it
  // moves across: the head's sides rise 8 for 7 across.
  static constexpr double kHeadSlant = 1.3288;  // sqrt(1 + (7/8)^2)

  // Within `grow` of the notch, the notch itself shrunk by it: what the
  // ring's halo must not fill.
  bool InNotch(double x, double y, double grow = 0) const {
    return Distance2(x - cx, y - cy) <= Square(kNotch - grow);
  }
  // Within `grow` of the arrow, near enough: its shaft and head grown apart.
  bool InArrow(double x, double y, double grow = 0) const {
    double dx = std::abs(x - cx), top = cy - 10, base = cy - 2;
    if (y >= base && y <= cy + 9 + grow && dx <= 2.2 + grow) return true;
    if (y >= top - grow && y < base + grow) {
      return dx <= std::min((y - top) * 7 / 8 + grow * kHeadSlant, 7 + grow);
    }
    return false;
  }
};

// Badges sit on the bolt circle at 45 degrees, below or above the right.
constexpr double kBadgeOffset = kBoltCircle * std::numbers::sqrt2 / 2;
constexpr Badge kLowerRight{kBadgeOffset, kBadgeOffset};
constexpr Badge kUpperRight{kBadgeOffset, -kBadgeOffset};

// The halo's width around a template shape where the panel's tone is
// unknown: about a pixel at the 22 pixels a panel commonly shows, and the
// flange grown by it still fits the image.
constexpr double kHalo = 4;
// The trouble surface rises 0.4 for each unit across: grown by `grow` it
// moves up by grow * sqrt(1 + 0.4^2).
constexpr double kTroubleSlant = 1.0770;

// Whether (x, y) lies within `grow` of a template image's shape (the
// flange ring, and the liquid as a segment inset inside the window), near
// enough for a halo; with no growth exactly the shape.
bool InTemplate(Icon icon, double x, double y, double grow) {
  const double d = Distance2(x, y);
  auto glass = [&](auto liquid) {
    if (d > Square(kFlangeOuter + grow)) return false;
    if (d > Square(kWindowRadius - grow)) return true;
    return d <= Square(kWindowRadius - 5.5 + grow) && liquid();
  };
  switch (icon) {
    case Icon::kIdle:
      return glass([&] { return y >= 8 - grow; });
    case Icon::kIdleUpdate:
      if (kLowerRight.InNotch(x, y, grow)) return kLowerRight.InArrow(x, y, grow);
      return InTemplate(Icon::kIdle, x, y, grow);
    case Icon::kSignIn:
      return glass([] { return false; });
    case Icon::kTrouble:
      // A tilted surface: high on the left, low on the right.
      return glass([&] { return y >= 4 + 0.4 * x - grow * kTroubleSlant; });
    case Icon::kConnected:
    case Icon::kConnectedUpdate:
      break;
  }
  return false;
}

Sample FixedAt(Icon icon, shell::PanelTone tone, double x, double y) {
  constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
  switch (icon) {
    case Icon::kConnected:
      return GlassAt(x, y, kSurfaceFull, Bolts{});
    case Icon::kConnectedUpdate:
      if (kUpperRight.InNotch(x, y)) {
        return kUpperRight.InArrow(x, y) ? Sample{true, kOrange} : Sample{};
      }
      return GlassAt(x, y, kSurfaceFull, Bolts{});
    default:
      break;
  }
  if (InTemplate(icon, x, y, 0)) return {true, tone == shell::PanelTone::kDark ? kWhite : kBlack};
  if (tone == shell::PanelTone::kUnknown && InTemplate(icon, x, y, kHalo)) return {true, kWhite};
  return {};
}

constexpr int kIcons = 6;
constexpr int kTones = 3;

}  // namespace

const std::string& FixedImage(Icon icon, shell::PanelTone tone) {
  // Colour images look the same on any panel: one copy serves all.
  if (!IsTemplate(icon)) tone = shell::PanelTone::kUnknown;
  static std::once_flag once[kIcons][kTones];
  static std::string images[kIcons][kTones];
  const int i = static_cast<int>(icon), t = static_cast<int>(tone);
  std::call_once(once[i][t], [&] {
    images[i][t] = EncodePng(
        Render(kFixedSize, [&](double x, double y) { return FixedAt(icon, tone, x, y); }));
  });
  return images[i][t];
}

const std::vector<std::string>& SpinnerFrames() {
  static const std::vector<std::string> kFrames = [] {
    std::vector<std::string> out;
    for (int n = 0; n < 16; ++n) {
      out.push_back(DrawGlass(kSurfaceRising, Chase(std::chrono::milliseconds(75 * n))));
    }
    return out;
  }();
  return kFrames;
}

const std::string& StillGlass() {
  static const std::string kStill = DrawGlass(kSurfaceRising, Bolts{1, 0, 0, 0, 0, 0, 1, 1});
  return kStill;
}

}  // namespace tb::menubar

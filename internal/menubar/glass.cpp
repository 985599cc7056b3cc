#include "internal/menubar/glass.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace tb::menubar {
namespace {

double Distance(double x, double y) { return std::hypot(x, y); }

// Centre of bolt i: at -67.5 + 45 i degrees, clockwise on screen since y
// points down.
void BoltCentre(int i, double& x, double& y) {
  double a = (-67.5 + 45.0 * i) * std::numbers::pi / 180.0;
  x = kBoltCircle * std::cos(a);
  y = kBoltCircle * std::sin(a);
}

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double t) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

}  // namespace

Sample GlassAt(double x, double y, double surface, const Bolts& bolts) {
  double d = Distance(x, y);
  if (d > kRimOuter) return {};
  if (d > kFlangeOuter) return {true, kRim};
  if (d > kWindowRadius) {
    for (int i = 0; i < kBolts; ++i) {
      if (bolts[i] <= 0) continue;
      double bx, by;
      BoltCentre(i, bx, by);
      if (Distance(x - bx, y - by) > kBoltRadius) continue;
      double t = std::min(bolts[i], 1.0);
      return {true,
              {Mix(kInk.r, kOrange.r, t), Mix(kInk.g, kOrange.g, t), Mix(kInk.b, kOrange.b, t)}};
    }
    return {true, kInk};
  }
  return {true, y >= surface ? kOrange : kWindow};
}

std::string EncodePng(const Pixels& pixels) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.size, pixels.size);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int r = 0; r < pixels.size; ++r) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(r) * stride);
    for (int c = 0; c < pixels.size; ++c) {
      const std::uint8_t* px = &pixels.rgba[(static_cast<size_t>(r) * pixels.size + c) * 4];
      // Cairo keeps premultiplied ARGB in native-endian words, as the
      // drawing makes it.
      row[c] = std::uint32_t{px[3]} << 24 | std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 |
               px[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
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

std::string DrawGlass(double surface, const Bolts& bolts) {
  return EncodePng(
      Render(kFrameSize, [&](double x, double y) { return GlassAt(x, y, surface, bolts); }));
}

double Ease(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto X = [](double s) {
    return 3 * (1 - s) * (1 - s) * s * 0.3 + 3 * (1 - s) * s * s * 0.2 + s * s * s;
  };
  auto Y = [](double s) {
    return 3 * (1 - s) * (1 - s) * s * 0.7 + 3 * (1 - s) * s * s + s * s * s;
  };
  double low = 0, high = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (low + high) / 2;
    if (X(mid) >= x) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return Y((low + high) / 2);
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

  bool InNotch(double x, double y) const { return Distance(x - cx, y - cy) <= kNotch; }
  bool InArrow(double x, double y) const {
    double dx = std::abs(x - cx), top = cy - 10, base = cy - 2;
    if (y >= base && y <= cy + 9) return dx <= 2.2;
    if (y >= top && y < base) return dx <= (y - top) * 7 / 8;
    return false;
  }
};

// Badges sit on the bolt circle at 45 degrees, below or above the right.
constexpr double kBadgeOffset = kBoltCircle * std::numbers::sqrt2 / 2;
constexpr Badge kLowerRight{kBadgeOffset, kBadgeOffset};
constexpr Badge kUpperRight{kBadgeOffset, -kBadgeOffset};

// The template glass: flange ring, clear window, and the liquid as a
// segment inset inside the window below the level `liquid` gives.
template <class Liquid>
Sample TemplateAt(double x, double y, Rgb shape, const Liquid& liquid) {
  double d = Distance(x, y);
  if (d > kFlangeOuter) return {};
  if (d > kWindowRadius) return {true, shape};
  if (d <= kWindowRadius - 5.5 && liquid(x, y)) return {true, shape};
  return {};
}

Sample FixedAt(Icon icon, bool light, double x, double y) {
  Rgb shape = light ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  switch (icon) {
    case Icon::kIdle:
      return TemplateAt(x, y, shape, [](double, double y) { return y >= 8; });
    case Icon::kIdleUpdate:
      if (kLowerRight.InNotch(x, y)) {
        return kLowerRight.InArrow(x, y) ? Sample{true, shape} : Sample{};
      }
      return FixedAt(Icon::kIdle, light, x, y);
    case Icon::kSignIn:
      return TemplateAt(x, y, shape, [](double, double) { return false; });
    case Icon::kTrouble:
      // A tilted surface: high on the left, low on the right.
      return TemplateAt(x, y, shape, [](double x, double y) { return y >= 4 + 0.4 * x; });
    case Icon::kConnected:
      return GlassAt(x, y, kSurfaceFull, Bolts{});
    case Icon::kConnectedUpdate:
      if (kUpperRight.InNotch(x, y)) {
        return kUpperRight.InArrow(x, y) ? Sample{true, kOrange} : Sample{};
      }
      return GlassAt(x, y, kSurfaceFull, Bolts{});
  }
  return {};
}

constexpr int kIcons = 6;

}  // namespace

const std::string& FixedImage(Icon icon, bool light) {
  // Colour images look the same on any panel: one copy serves both.
  if (!IsTemplate(icon)) light = false;
  static std::once_flag once[kIcons][2];
  static std::string images[kIcons][2];
  int i = static_cast<int>(icon);
  std::call_once(once[i][light], [&] {
    images[i][light] = EncodePng(
        Render(kFixedSize, [&](double x, double y) { return FixedAt(icon, light, x, y); }));
  });
  return images[i][light];
}

const std::vector<std::string>& SpinnerFrames() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> out;
    for (int n = 0; n < 16; ++n) {
      out.push_back(DrawGlass(kSurfaceRising, Chase(std::chrono::milliseconds(75 * n))));
    }
    return out;
  }();
  return frames;
}

const std::string& StillGlass() {
  static const std::string still = DrawGlass(kSurfaceRising, Bolts{1, 0, 0, 0, 0, 0, 1, 1});
  return still;
}

}  // namespace tb::menubar

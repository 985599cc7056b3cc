// The cover of a space widget: the instrument its headline names, its values
// cleaned and clamped, and the geometry that places every cover in its design
// space (y points down; angles turn clockwise on the screen). Nothing here draws.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "widgets/kit/records.h"

namespace tbw {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// The program's emblem in its 120-unit design space.
struct SightGlass {
  static constexpr double size = 120;
  static constexpr Point center{60, 60};
  static constexpr double flangeRadius = 52;
  static constexpr double glassRadius = 34;
  static constexpr double boltHoleRadius = 3.4;
  static constexpr double boltRadius = 1.75;
  // 43 units from the centre at -67.5 + 45 x index degrees, to two decimals.
  static constexpr std::array<Point, 8> bolts{{{76.46, 20.27},
                                               {99.73, 43.54},
                                               {99.73, 76.46},
                                               {76.46, 99.73},
                                               {43.54, 99.73},
                                               {20.27, 76.46},
                                               {20.27, 43.54},
                                               {43.54, 20.27}}};
  struct Level {
    static constexpr double empty = 96;
    static constexpr double connected = 66;
  };

  static double levelY(double percent);
  static std::vector<Point> surface(double y, double amplitude, double phase);
  // The last n bolts, n clamped to 0 ... 8, ascending.
  static std::vector<int> litBolts(int count);
};

// What a plain glass window shows: a level in percent, or empty.
struct SightReading {
  std::optional<double> level;
  bool operator==(const SightReading&) const = default;
};

struct SpaceCover {
  struct Glass {
    std::optional<double> level;
    int bolts = 0;
    bool operator==(const Glass&) const = default;
  };
  struct Sweep {
    std::optional<double> at;
    std::vector<double> limits;
    bool operator==(const Sweep&) const = default;
  };
  struct Deviation {
    std::optional<double> at;
    std::vector<double> limits;
    bool operator==(const Deviation&) const = default;
  };
  struct Bar {
    std::string name;
    std::optional<double> at;
    bool operator==(const Bar&) const = default;
  };
  struct Bank {
    std::vector<Bar> bars;
    std::vector<double> limits;
    bool operator==(const Bank&) const = default;
  };
  struct Trace {
    Fractions points;
    double until = 1;
    Fractions dashed;
    std::vector<double> limits;
    bool operator==(const Trace&) const = default;
  };

  static constexpr std::size_t maxBars = 8;
  static constexpr std::size_t maxPoints = 60;
  static SpaceCover empty() { return {Glass{}}; }
  static SpaceCover of(const std::optional<Headline>& headline);

  bool inGlass() const { return std::holds_alternative<Glass>(cover); }
  SightReading reading() const;
  std::vector<int> litBolts() const;
  bool operator==(const SpaceCover&) const = default;

  std::variant<Glass, Sweep, Deviation, Bank, Trace> cover;
};

// The four instruments in their 100-unit design space.
struct CoverGeometry {
  static constexpr double size = 100;
  static constexpr Point sweepCenter{50, 54};
  static constexpr double sweepRadius = 38;
  static constexpr double sweepWidth = 7;
  static constexpr double needleLength = 28;
  static constexpr double deviationMid = 50;
  static constexpr double deviationReach = 34;
  static constexpr double traceTop = 12;
  static constexpr double traceBottom = 88;

  struct BankLayout {
    std::vector<double> x;
    double width = 0;
    double base = 0;
    double full = 0;
    bool named = false;
    bool operator==(const BankLayout&) const = default;
  };

  static double sweepAngle(double t);
  static Point onSweep(double t, double radius);
  static std::vector<Point> sweepArc(double to);
  static BankLayout bank(int count, bool names);
  static double barTop(double f, const BankLayout& layout);
  static double deviationY(double v);
  static double traceY(double f);
  static std::vector<std::vector<Point>> traceRuns(const Fractions& values, double until);
};

}  // namespace tbw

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
  static constexpr double kSize = 120;
  static constexpr Point kCenter{60, 60};
  static constexpr double kFlangeRadius = 52;
  static constexpr double kGlassRadius = 34;
  static constexpr double kBoltHoleRadius = 3.4;
  static constexpr double kBoltRadius = 1.75;
  // 43 units from the centre at -67.5 + 45 x index degrees, to two decimals.
  static constexpr std::array<Point, 8> kBolts{{{76.46, 20.27},
                                                {99.73, 43.54},
                                                {99.73, 76.46},
                                                {76.46, 99.73},
                                                {43.54, 99.73},
                                                {20.27, 76.46},
                                                {20.27, 43.54},
                                                {43.54, 20.27}}};
  struct Level {
    static constexpr double kEmpty = 96;
    static constexpr double kConnected = 66;
  };

  static double LevelY(double percent);
  static std::vector<Point> surface(double y, double amplitude, double phase);
  // The last n bolts, n clamped to 0 ... 8, ascending.
  static std::vector<int> LitBolts(int count);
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

  static constexpr std::size_t kMaxBars = 8;
  static constexpr std::size_t kMaxPoints = 60;
  static SpaceCover empty() { return {Glass{}}; }
  static SpaceCover of(const std::optional<Headline>& headline);

  bool InGlass() const { return std::holds_alternative<Glass>(cover); }
  SightReading reading() const;
  std::vector<int> LitBolts() const;
  bool operator==(const SpaceCover&) const = default;

  std::variant<Glass, Sweep, Deviation, Bank, Trace> cover;
};

// The four instruments in their 100-unit design space.
struct CoverGeometry {
  static constexpr double kSize = 100;
  static constexpr Point kSweepCenter{50, 54};
  static constexpr double kSweepRadius = 38;
  static constexpr double kSweepWidth = 7;
  static constexpr double kNeedleLength = 28;
  static constexpr double kDeviationMid = 50;
  static constexpr double kDeviationReach = 34;
  static constexpr double kTraceTop = 12;
  static constexpr double kTraceBottom = 88;

  struct BankLayout {
    std::vector<double> x;
    double width = 0;
    double base = 0;
    double full = 0;
    bool named = false;
    bool operator==(const BankLayout&) const = default;
  };

  static double SweepAngle(double t);
  static Point OnSweep(double t, double radius);
  static std::vector<Point> SweepArc(double to);
  static BankLayout bank(int count, bool names);
  static double BarTop(double f, const BankLayout& layout);
  static double DeviationY(double v);
  static double TraceY(double f);
  static std::vector<std::vector<Point>> TraceRuns(const Fractions& values, double until);
};

}  // namespace tbw

// What one space widget shows at one moment, and when it must be drawn again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "widgets/kit/cover.h"
#include "widgets/kit/records.h"
#include "widgets/kit/texts.h"

namespace tbw {

class SpaceWidgetState {
 public:
  enum class Kind { kHeld, kShown, kMissing };
  enum class Look { kLive, kOld, kNotConnected };

  static SpaceWidgetState Held(SpaceWidgetHold hold) { return {Kind::kHeld, hold, {}, {}}; }
  static SpaceWidgetState Shown(SpaceWidgetReading reading, Look look) {
    return {Kind::kShown, {}, std::move(reading), look};
  }
  static SpaceWidgetState Missing() { return {Kind::kMissing, {}, {}, {}}; }
  static SpaceWidgetState of(const std::optional<SpaceWidgetIdentity>& identity,
                             const std::optional<SpaceWidgetReading>& reading, Time now,
                             const std::optional<std::string>& connected_profile_id);

  Kind kind() const { return kind_; }
  std::optional<SpaceWidgetHold> hold() const { return hold_; }
  const std::optional<SpaceWidgetReading>& reading() const { return reading_; }
  std::optional<Look> look() const { return look_; }
  std::optional<std::string> label() const;
  std::optional<std::string> value(bool small) const;
  std::optional<std::string> detail() const;
  std::vector<Figure> figures() const;
  bool alarm() const;
  SpaceCover cover() const;
  bool grey() const { return look_ != Look::kLive; }
  bool OffersConnect() const { return look_ == Look::kNotConnected; }
  bool HasValues() const { return kind_ == Kind::kShown; }
  bool operator==(const SpaceWidgetState&) const = default;

 private:
  SpaceWidgetState(Kind kind, std::optional<SpaceWidgetHold> hold,
                   std::optional<SpaceWidgetReading> reading, std::optional<Look> look)
      : kind_(kind), hold_(hold), reading_(std::move(reading)), look_(look) {}
  // The headline when it is present and shows values.
  const Headline* showing() const;

  Kind kind_;
  std::optional<SpaceWidgetHold> hold_;
  std::optional<SpaceWidgetReading> reading_;
  std::optional<Look> look_;
};

struct SpaceWidgetRefresh {
  static constexpr double kLiveSeconds = 600;
  // The moments at which a widget of this reading must be drawn again: now, the
  // end of its live time, the end of its session; ascending, without repeats.
  static std::vector<Time> dates(const std::optional<SpaceWidgetReading>& reading, Time now);
};

enum class WidgetSize { kSmall, kMedium, kLarge };
struct Size {
  double width;
  double height;
};
Size points(WidgetSize size);

struct SpaceWidgetFace {
  std::optional<SpaceWidgetIdentity> identity;
  SpaceWidgetState state = SpaceWidgetState::Missing();
  std::optional<std::string> logo;
  Time now = 0;
  SpaceWidgetText text;

  std::string name() const;
  std::string status() const;
  std::string spoken() const;
  std::string spoken(WidgetSize size) const;
  std::string url() const;
  std::string ConnectUrl() const;
};

}  // namespace tbw

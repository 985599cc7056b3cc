// The two widgets' timelines and the space widget's configuration: what each
// request reads from the folder, which faces it makes and until when.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "widgets/kit/folder.h"
#include "widgets/kit/state.h"
#include "widgets/kit/texts.h"

namespace tbw {

// The widgets' kinds: the application identifier and ".space" or ".my-spaces".
std::string SpaceKind();
std::string MySpacesKind();

// The desktop's current time zone as an IANA name.
std::string CurrentTimeZone();

// What one request has read: the folder, the program's state then, its texts.
struct WidgetData {
  SpaceWidgetStore store;
  WidgetAppState state;
  SpaceWidgetText text;

  static WidgetData Read(SpaceWidgetStore store);
  SpaceWidgetFace face(const std::optional<SpaceWidgetIdentity>& identity, Time date) const;
  // Every identity but those held kTurnedOff, in the store's order.
  std::vector<SpaceWidgetIdentity> offered() const;
};

struct SpaceEntity {
  std::string id;
  std::string name;
  std::string host;
  static SpaceEntity Of(const SpaceWidgetIdentity& identity);
  nlohmann::json json() const;
  bool operator==(const SpaceEntity&) const = default;
};

// The configured space (its entity's id), or none for the default.
std::optional<SpaceWidgetIdentity> IdentityFor(const std::optional<std::string>& space,
                                               const WidgetData& data);

struct SpaceTimelineEntry {
  Time date = 0;
  SpaceWidgetFace face;
};
struct MySpacesEntry {
  Time date = 0;
  std::vector<SpaceWidgetFace> faces;
};
template <typename Entry>
struct Timeline {
  std::vector<Entry> entries;
  Time reload_after = 0;
};

inline constexpr double kReloadSeconds = 1800;

Timeline<SpaceTimelineEntry> SpaceTimeline(const std::optional<std::string>& space,
                                           const WidgetData& data, Time now);
Timeline<MySpacesEntry> MySpacesTimeline(const WidgetData& data, Time now);
MySpacesEntry MySpacesEntryAt(Time date, const WidgetData& data);

struct EntitySection {
  std::string title;
  std::vector<SpaceEntity> items;
};
std::vector<EntitySection> SuggestedEntities(const WidgetData& data);
std::vector<SpaceEntity> Entities(const std::vector<std::string>& ids, const WidgetData& data);
std::optional<SpaceEntity> DefaultEntity(const WidgetData& data);

// systemSmall gives small; systemLarge and systemExtraLarge give large; every
// other family medium. The short words small, large and extra-large also do.
WidgetSize SizeOfFamily(const std::string& family);

nlohmann::json FaceJson(const SpaceWidgetFace& face);
// The folder as the reader sees it.
nlohmann::json InspectJson(const WidgetData& data);

}  // namespace tbw

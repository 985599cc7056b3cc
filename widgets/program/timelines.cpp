/*
 * Turns the widgets folder into dated faces, entity lists and JSON. WidgetData::Read joins a store
 * with the program's state and texts, and face() adds one space's reading and logo to give its
 * face at a date. The two timelines call face() for the dates at which something changes, and
 * IdentityFor settles which space a widget shows. The entity functions serve the widget's
 * configuration from the same identities.
 */
#include "widgets/program/timelines.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "settings/settings.h"
#include "widgets/kit/logo.h"

namespace tbw {

std::string SpaceKind() { return std::string(tb::settings::kAppId) + ".space"; }
std::string MySpacesKind() { return std::string(tb::settings::kAppId) + ".my-spaces"; }

// ICU hands over ownership of the zone, hence the unique_ptr. An empty identifier becomes "UTC",
// so the result is not empty.
std::string CurrentTimeZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out.empty() ? "UTC" : out;
}

WidgetData WidgetData::Read(SpaceWidgetStore store) {
  // The order matters: the state is read before the store is moved away, and the text takes its
  // language before the state is moved in turn.
  WidgetAppState state = store.state();
  SpaceWidgetText text(LanguageOf(state.language), CurrentTimeZone());
  return {std::move(store), std::move(state), std::move(text)};
}

// Without an identity neither reading nor logo is looked up, and the state is derived from the
// empty values. The date goes into the state, so one reading can give a live face now and an old
// one later.
SpaceWidgetFace WidgetData::face(const std::optional<SpaceWidgetIdentity>& identity,
                                 Time date) const {
  std::optional<SpaceWidgetReading> reading;
  std::optional<std::string> logo;
  if (identity) {
    reading = store.reading(*identity);
    logo = store.logo(*identity);
  }
  return {identity, SpaceWidgetState::of(identity, reading, date, state.connected_profile), logo,
          date, text};
}

// Keeps the store's order, on which the default space depends: it is the first of this list.
std::vector<SpaceWidgetIdentity> WidgetData::offered() const {
  std::vector<SpaceWidgetIdentity> out;
  for (auto& id : store.identities()) {
    if (id.offered()) out.push_back(std::move(id));
  }
  return out;
}

SpaceEntity SpaceEntity::Of(const SpaceWidgetIdentity& identity) {
  return {identity.id(), identity.name, identity.HostTitle()};
}

nlohmann::json SpaceEntity::json() const { return {{"id", id}, {"name", name}, {"host", host}}; }

// A configured id is sought among all identities, so a turned-off space is still found; only the
// default is limited to the offered ones.
std::optional<SpaceWidgetIdentity> IdentityFor(const std::optional<std::string>& space,
                                               const WidgetData& data) {
  if (space) {
    // A configured space that is gone shows as missing: no other is put in its place.
    for (auto& id : data.store.identities()) {
      if (id.id() == *space) return id;
    }
    return std::nullopt;
  }
  auto offered = data.offered();
  if (offered.empty()) return std::nullopt;
  return offered.front();
}

Timeline<SpaceTimelineEntry> SpaceTimeline(const std::optional<std::string>& space,
                                           const WidgetData& data, Time now) {
  const auto identity = IdentityFor(space, data);
  // This reading serves to find the dates; face() looks up the reading again for itself.
  const auto reading = identity ? data.store.reading(*identity) : std::nullopt;
  Timeline<SpaceTimelineEntry> out;
  // For a reading 100 seconds old whose session ends in an hour, the dates are now, now + 500 and
  // now + 3600, and each face is worked out for its own date.
  for (Time date : SpaceWidgetRefresh::dates(reading, now)) {
    out.entries.push_back({date, data.face(identity, date)});
  }
  // Counted from now, not from the last entry, so a later entry such as now + 3600 can lie beyond
  // the reload.
  out.reload_after = now + kReloadSeconds;
  return out;
}

// Gives one face for each offered space, in offered order; with none offered the list is empty.
MySpacesEntry MySpacesEntryAt(Time date, const WidgetData& data) {
  MySpacesEntry entry{date, {}};
  for (const auto& id : data.offered()) entry.faces.push_back(data.face(id, date));
  return entry;
}

Timeline<MySpacesEntry> MySpacesTimeline(const WidgetData& data, Time now) {
  // Starting with now gives the timeline an entry even when no space is offered.
  std::vector<Time> dates{now};
  for (const auto& id : data.offered()) {
    for (Time t : SpaceWidgetRefresh::dates(data.store.reading(id), now)) dates.push_back(t);
  }
  // std::unique drops only neighbouring duplicates, so the dates must be sorted first. Two
  // readings that both turn old at now + 500 then share one entry.
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  Timeline<MySpacesEntry> out;
  // Each entry carries the faces of all offered spaces at that date, not just of the one that
  // changes then.
  for (Time t : dates) out.entries.push_back(MySpacesEntryAt(t, data));
  out.reload_after = now + kReloadSeconds;
  return out;
}

// Groups the offered spaces by host title. Sections stand in the order in which their titles first
// appear, and spaces of different hosts with an equal title share one.
std::vector<EntitySection> SuggestedEntities(const WidgetData& data) {
  std::vector<EntitySection> sections;
  for (const auto& id : data.offered()) {
    const std::string title = id.HostTitle();
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const EntitySection& s) { return s.title == title; });
    // insert may move the vector's storage, so `it` is taken from its result, which points at the
    // new section.
    if (it == sections.end()) it = sections.insert(sections.end(), {title, {}});
    it->items.push_back(SpaceEntity::Of(id));
  }
  return sections;
}

// Walks the store rather than `ids`, so the result has the store's order, unknown ids drop out and
// a repeated id gives one entity. Turned-off spaces are included, so a widget configured earlier
// can still name its space.
std::vector<SpaceEntity> Entities(const std::vector<std::string>& ids, const WidgetData& data) {
  std::vector<SpaceEntity> out;
  for (const auto& id : data.store.identities()) {
    if (std::find(ids.begin(), ids.end(), id.id()) != ids.end()) {
      out.push_back(SpaceEntity::Of(id));
    }
  }
  return out;
}

// Makes the same choice as IdentityFor without a space, so the configuration names the space that
// the widget draws.
std::optional<SpaceEntity> DefaultEntity(const WidgetData& data) {
  auto offered = data.offered();
  if (offered.empty()) return std::nullopt;
  return SpaceEntity::Of(offered.front());
}

WidgetSize SizeOfFamily(const std::string& family) {
  if (family == "systemSmall" || family == "small") return WidgetSize::kSmall;
  if (family == "systemLarge" || family == "systemExtraLarge" || family == "large" ||
      family == "extra-large") {
    return WidgetSize::kLarge;
  }
  return WidgetSize::kMedium;
}

namespace {

const char* HoldWord(SpaceWidgetHold hold) {
  switch (hold) {
    case SpaceWidgetHold::kSignedOut:
      return "signedOut";
    case SpaceWidgetHold::kTerms:
      return "terms";
    case SpaceWidgetHold::kSessionEnded:
      return "sessionEnded";
    case SpaceWidgetHold::kTurnedOff:
      break;
  }
  return "turnedOff";
}

const char* LookWord(SpaceWidgetState::Look look) {
  switch (look) {
    case SpaceWidgetState::Look::kLive:
      return "live";
    case SpaceWidgetState::Look::kOld:
      return "old";
    case SpaceWidgetState::Look::kNotConnected:
      break;
  }
  return "notConnected";
}

// Keeps a key present with null where a value is absent, instead of leaving it out.
template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json FaceJson(const SpaceWidgetFace& face) {
  nlohmann::json j;
  j["id"] = face.identity ? nlohmann::json(face.identity->id()) : nlohmann::json(nullptr);
  j["name"] = face.name();
  const auto& s = face.state;
  // The kind decides which optionals may be dereferenced: hold() for a held face, look() for a
  // shown one. The keys that go with them appear for that kind only.
  switch (s.kind()) {
    case SpaceWidgetState::Kind::kHeld:
      j["state"] = "held";
      j["hold"] = HoldWord(*s.hold());
      break;
    case SpaceWidgetState::Kind::kMissing:
      j["state"] = "missing";
      break;
    case SpaceWidgetState::Kind::kShown:
      j["state"] = "shown";
      j["look"] = LookWord(*s.look());
      // The flag selects the short form: false gives the full value, true the one for narrow
      // places.
      j["value"] = OrNull(s.value(false));
      j["short"] = OrNull(s.value(true));
      j["detail"] = OrNull(s.detail());
      break;
  }
  j["status"] = face.status();
  j["spoken"] = face.spoken();
  j["url"] = face.url();
  return j;
}

nlohmann::json InspectJson(const WidgetData& data) {
  nlohmann::json j;
  j["directory"] = data.store.directory();
  j["state"] = {{"connectedProfile", OrNull(data.state.connected_profile)},
                {"language", OrNull(data.state.language)}};
  j["identities"] = nlohmann::json::array();
  for (const auto& id : data.store.identities()) {
    nlohmann::json e = {{"id", id.id()},
                        {"name", id.name},
                        {"hostTitle", id.HostTitle()},
                        {"supplierColor", OrNull(id.supplier_color)},
                        {"offered", id.offered()},
                        {"hold", id.hold ? nlohmann::json(HoldWord(*id.hold)) : nullptr}};
    // A null reading means that the store gave none; a reading without a headline is still an
    // object, with a null headline.
    if (auto r = data.store.reading(id)) {
      e["reading"] = {{"readAt", r->read_at},
                      {"sessionExpiresAt", OrNull(r->session_expires_at)},
                      {"headline", r->headline ? nlohmann::json(r->headline->label) : nullptr}};
    } else {
      e["reading"] = nullptr;
    }
    if (auto logo = data.store.logo(id)) {
      // The size is taken from the logo's bytes. If none can be found, width and height are null
      // while the byte count is still given.
      auto size = HeaderSize(*logo);
      e["logo"] = {{"bytes", logo->size()},
                   {"width", size ? nlohmann::json(size->width) : nullptr},
                   {"height", size ? nlohmann::json(size->height) : nullptr}};
    } else {
      e["logo"] = nullptr;
    }
    j["identities"].push_back(std::move(e));
  }
  return j;
}

}  // namespace tbw

/*
 * Turns the stored identity, the last reading, the clock and the connected profile into the state
 * a widget shows, and lists the later moments at which time alone changes that state. The value
 * accessors go through showing(), so a headline whose state hides values yields nothing from them,
 * while label() needs only a headline. The face methods hand their own fields to the text and link
 * helpers.
 */
#include "widgets/kit/state.h"

#include <algorithm>

#include "widgets/kit/link.h"

namespace tbw {
namespace {

// A reading without a headline passes, so its age alone then decides between kLive and kOld.
bool LiveHeadline(const SpaceWidgetReading& r) {
  return !r.headline || r.headline->state == SpaceLook::kLive;
}

}  // namespace

SpaceWidgetState SpaceWidgetState::of(const std::optional<SpaceWidgetIdentity>& identity,
                                      const std::optional<SpaceWidgetReading>& reading, Time now,
                                      const std::optional<std::string>& connected_profile_id) {
  // The order of these checks matters: a hold wins over a reading that is still present, and an
  // ended session wins over the profile check.
  if (!identity) return Missing();
  if (identity->hold) return Held(*identity->hold);
  if (!reading || reading->SessionEnded(now)) return Held(SpaceWidgetHold::kSessionEnded);
  if (!connected_profile_id || *connected_profile_id != identity->profile_id) {
    return Shown(*reading, Look::kNotConnected);
  }
  // The limit is exclusive: 599 s is live, 600 s is old. A read_at ahead of now gives a negative
  // age and counts as live.
  if (now - reading->read_at < SpaceWidgetRefresh::kLiveSeconds && LiveHeadline(*reading)) {
    return Shown(*reading, Look::kLive);
  }
  return Shown(*reading, Look::kOld);
}

const Headline* SpaceWidgetState::showing() const {
  if (!reading_ || !reading_->headline || !ShowsValue(reading_->headline->state)) return nullptr;
  return &*reading_->headline;
}

std::optional<std::string> SpaceWidgetState::label() const {
  if (!reading_ || !reading_->headline) return std::nullopt;
  return reading_->headline->label;
}

std::optional<std::string> SpaceWidgetState::value(bool small) const {
  const Headline* h = showing();
  if (!h) return std::nullopt;
  return small ? h->ShortText() : h->text;
}

std::optional<std::string> SpaceWidgetState::detail() const {
  const Headline* h = showing();
  return h ? h->detail : std::nullopt;
}

std::vector<Figure> SpaceWidgetState::figures() const {
  const Headline* h = showing();
  return h && h->figures ? *h->figures : std::vector<Figure>{};
}

bool SpaceWidgetState::alarm() const {
  const Headline* h = showing();
  return h && h->alarm == "alert";
}

SpaceCover SpaceWidgetState::cover() const {
  // Passes the headline on whatever its state, unlike the value accessors, so SpaceCover::of must
  // deal with a hidden one.
  return SpaceCover::of(reading_ ? reading_->headline : std::nullopt);
}

std::vector<Time> SpaceWidgetRefresh::dates(const std::optional<SpaceWidgetReading>& reading,
                                            Time now) {
  std::vector<Time> out{now};
  if (!reading) return out;
  const Time live_end = reading->read_at + kLiveSeconds;
  // Uses the same limit and headline test as of(); if they drift apart, a redraw comes too early,
  // too late or not at all.
  if (live_end > now && LiveHeadline(*reading)) out.push_back(live_end);
  if (reading->session_expires_at && *reading->session_expires_at > now) {
    out.push_back(*reading->session_expires_at);
  }
  std::sort(out.begin(), out.end());
  // unique() drops only neighbouring repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Size points(WidgetSize size) {
  switch (size) {
    case WidgetSize::kSmall:
      return {170, 170};
    case WidgetSize::kMedium:
      return {364, 170};
    case WidgetSize::kLarge:
      break;
  }
  return {364, 382};
}

std::string SpaceWidgetFace::name() const { return identity ? identity->name : "Tarnbrook"; }

std::string SpaceWidgetFace::status() const { return text.status(state, identity, now); }

std::string SpaceWidgetFace::spoken() const { return text.spoken(state, identity, now, false); }

std::string SpaceWidgetFace::spoken(WidgetSize size) const {
  return text.spoken(state, identity, now, size != WidgetSize::kSmall);
}

std::string SpaceWidgetFace::url() const {
  return SpaceWidgetLink::url(identity ? std::optional(identity->key()) : std::nullopt, false);
}

std::string SpaceWidgetFace::ConnectUrl() const {
  return SpaceWidgetLink::url(identity ? std::optional(identity->key()) : std::nullopt, true);
}

}  // namespace tbw

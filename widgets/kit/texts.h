// The widgets' texts in English, Spanish and Polish: the lookup in the program's
// own tables, the status line, the time of a reading, the spoken label and the
// initials of a host.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/kit/bundle.h"
#include "widgets/kit/records.h"

namespace tbw {

class SpaceWidgetState;

enum class WidgetLanguage { kEn, kEs, kPl };
// "es-ES" and "ES" give es; anything but es or pl before the first "-" gives en.
WidgetLanguage LanguageOf(const std::optional<std::string>& code);
std::string_view word(WidgetLanguage language);
std::string_view locale(WidgetLanguage language);

class SpaceWidgetText {
 public:
  // `timeZone` is an IANA name; an unknown one reads as UTC. The language's
  // table is read once, from `bundle`'s "Texts/<word>.json".
  SpaceWidgetText(WidgetLanguage language, std::string time_zone,
                  const Bundle& bundle = Bundle::Located());

  WidgetLanguage language() const { return language_; }
  const std::string& TimeZone() const { return time_zone_; }

  // The key's translation (the key itself without one), each "%@" taking the
  // next argument.
  std::string tr(std::string_view key, const std::vector<std::string>& arguments = {}) const;
  std::string status(const SpaceWidgetState& state, const std::optional<SpaceWidgetIdentity>& id,
                     Time now) const;
  std::string held(SpaceWidgetHold hold, const std::optional<std::string>& supplier) const;
  std::string AsOf(Time date, Time now) const;
  std::string spoken(const SpaceWidgetState& state, const std::optional<SpaceWidgetIdentity>& id,
                     Time now, bool figures) const;

  std::string OpenApp() const;
  std::string connect() const;
  std::string MySpaces() const;
  std::string NothingKept() const;
  std::string PastALimit() const;

 private:
  WidgetLanguage language_;
  std::string time_zone_;
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> table_;
};

// One or two upper-cased initials of a host title, or an empty text.
std::string HostInitials(std::string_view title);

}  // namespace tbw

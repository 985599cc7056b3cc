// The preferences store: the program's own settings and its per-profile
// memories (sign-in, demo) in one JSON file in the program's folder. Every
// change that alters the contents is written at once and announced to the
// window with "tarnbrook:preferences".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/events/events.h"
#include "base/files/files.h"
#include "base/units/units.h"
#include "internal/daemon/books.h"

namespace tb::prefs {

inline constexpr std::string_view kEvent = "tarnbrook:preferences";
inline constexpr std::string_view kFileName = "desktop-preferences.json";

extern const Error kUnknownLanguage;
extern const Error kUnknownSignInMethod;

struct Preferences {
  std::string language;  // a catalogue code, or "" to follow the computer
  bool quit_on_close = false;
  std::map<std::string, daemon::ProfileSignIn> sign_in;
  bool told_still_running = false;
  std::map<std::string, daemon::ProfileDemo> demo;
  units::Choice units;
  std::string seen_version;
  bool operator==(const Preferences&) const = default;
};

// The file's bytes: keys in the record's order, maps sorted, two-space
// indentation and a final newline.
std::string Encode(const Preferences& p);
// The event's payload: the same object as the file holds.
nlohmann::json ToJson(const Preferences& p);
// Reads the file's bytes; unknown keys are ignored, a value of the wrong type
// fails. The error never quotes the document.
Result<Preferences> Decode(std::string_view bytes);

// The file's path in the program's folder.
std::string PathIn(std::string_view folder);

struct Config {
  std::string path;  // "" keeps the preferences in memory only
  std::shared_ptr<events::Emitter> emitter;
  // Whether a catalogue exists for a language code; absent: none does.
  std::function<bool(std::string_view code)> has_language;
};

// What NoteVersion found: the version noted before, whether a preferences
// file was read at opening, and the failure to record the new one, if any.
struct Noted {
  std::string previous;
  bool existed = false;
  std::optional<Error> error;
};

// Safe for use from any thread; the lock is never held while an event is sent
// or a line logged, so a listener may call back into the store.
class Store : public daemon::SignInBook, public daemon::DemoBook {
 public:
  explicit Store(Config config);

  // A copy of the preferences in force.
  Preferences Get();
  // Whether the file was read and decoded at opening.
  bool Existed() const { return existed_; }

  // These two write and announce even when the value is the stored one.
  Result<void> SetLanguage(std::string_view code);
  Result<void> SetQuitOnClose(bool value);
  // The choice normalised: an empty system reads as "site".
  units::Choice Units();
  Result<void> SetUnits(const units::Choice& choice);
  Noted NoteVersion(std::string_view version);
  // True when set now for the first time.
  Result<bool> TellStillRunning();

  // An empty profile id changes nothing and is no error.
  daemon::ProfileSignIn SignInOf(std::string_view profile_id) override;
  Result<daemon::ProfileSignIn> ForgetSignIn(std::string_view profile_id) override;
  Result<void> SetSignInMethod(std::string_view profile_id, std::string_view method) override;
  Result<void> SetEntra(std::string_view profile_id,
                        std::optional<signin::Settings> settings) override;
  Result<void> SetAccount(std::string_view profile_id,
                          std::optional<signin::Account> account) override;

  daemon::ProfileDemo DemoOf(std::string_view profile_id) override;
  std::vector<daemon::ProfileDemo> StartedDemos() override;
  Result<void> ForgetDemo(std::string_view profile_id) override;
  // Keeps the role and clears the session's start and length.
  Result<void> SetDemoRole(std::string_view profile_id, const daemon::DemoRole& role) override;
  Result<void> SetDemoStart(std::string_view profile_id,
                            std::optional<std::chrono::system_clock::time_point> start,
                            int minutes) override;

 private:
  // The one road of every change: `mutate` alters a copy and says whether it
  // changed anything.
  Result<void> ChangeIf(const std::function<bool(Preferences&)>& mutate);
  Result<void> change(const std::function<void(Preferences&)>& set);
  Result<void> ChangeSignIn(std::string_view profile_id,
                            const std::function<void(daemon::ProfileSignIn&)>& set);
  Result<void> ChangeDemo(std::string_view profile_id,
                          const std::function<void(daemon::ProfileDemo&)>& set);
  // "" or a language with a catalogue.
  bool known(std::string_view code) const;
  // Under mu. Sets `aside` to the warning to log once the lock is released.
  Result<void> write(const Preferences& p, std::optional<std::string>& aside);

  const std::string path_;
  const std::shared_ptr<events::Emitter> emitter_;
  const std::function<bool(std::string_view)> has_language_;
  bool existed_ = false;

  std::mutex mu_;  // guards current_ and file_
  Preferences current_;
  files::StoredFile file_;
};

// Loads the file; never fails. A file that cannot be read or decoded gives
// empty preferences and is kept aside (as ".bad", or ".bad.2" and on when
// that name is taken) by the first write.
std::shared_ptr<Store> Open(Config config);

}  // namespace tb::prefs

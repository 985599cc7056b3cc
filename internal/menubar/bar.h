// The program's status item: the sight glass that shows the connection's
// state, and a menu with the state, an offered update, the action that fits
// the state, the profiles and the commands to open the window and to quit.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/threads/threads.h"
#include "internal/daemon/actions.h"
#include "internal/daemon/status.h"
#include "internal/daemon/updates.h"
#include "internal/menubar/animator.h"
#include "internal/menubar/glass.h"
#include "platform/shell/shell.h"

namespace tb::menubar {

// The text of a catalogue key in the language in use, with "{{name}}"
// replaced for each name/value pair in `pairs` (name, value, name, value…).
using Texts =
    std::function<std::string(std::string_view key, const std::vector<std::string>& pairs)>;

// A flat catalogue of one language: dotted keys to texts.
using Catalogue = std::map<std::string, std::string, std::less<>>;

// The Texts of a catalogue: a missing key gives the key itself; no plural
// forms are chosen.
Texts TextsOf(Catalogue catalogue);

struct ProfileListing {
  std::vector<daemon::Profile> profiles;
  daemon::Locks locks;
  bool ok = false;
};

// What the menu's commands do. Each may be absent; its item then does nothing.
struct Commands {
  std::function<void()> connect;
  std::function<void()> disconnect;
  std::function<void()> cancel;
  std::function<void()> open;
  std::function<void()> open_update;
  std::function<void()> quit;
  std::function<ProfileListing()> profiles;
  std::function<void(const std::string& id, bool reconnect)> switch_profile;
  std::function<void()> manage_profiles;
};

// How full the glass is.
enum class Fill { kEmpty = 0, kRising = 1, kFull = 2 };
// The liquid surface an animation moves to for a fill.
double LevelOf(Fill fill);

// What the item shows for one status and update offer.
struct View {
  std::optional<Icon> icon;  // none while connecting: the glass is drawn
  bool templated = false;
  Fill fill = Fill::kEmpty;
  std::string status;       // catalogue key
  std::string action;       // "connect", "disconnect", "cancel" or ""
  std::string action_text;  // catalogue key, "" without an action
  std::string update;       // the offered version, "" when none
  bool operator==(const View&) const = default;
};

View ViewOf(const daemon::Update& update, const daemon::Status& status);

struct ProfileChoice {
  std::string id;
  std::string label;
  bool active = false;
  bool operator==(const ProfileChoice&) const = default;
};

struct ProfileMenu {
  bool shown = false;
  std::string active;   // the active profile's name
  std::string account;  // the e-mail shown as signed in, "" for none
  bool locked = false;
  std::vector<ProfileChoice> choices;
  bool operator==(const ProfileMenu&) const = default;
};

ProfileMenu ProfileMenuOf(const std::vector<daemon::Profile>& profiles, const daemon::Locks& locks,
                          const daemon::Status& status);

// Whether switching profiles in this state connects again afterwards.
bool ReconnectAfterSwitch(std::string_view state);

struct BarOptions {
  std::shared_ptr<shell::Tray> tray;  // required
  shell::Dispatcher* ui = nullptr;    // required; outlives the bar's Close
  shell::Motion* motion = nullptr;    // none: motion is never reduced; outlives the bar
  // How the panel looks, so that plain-shape icons are drawn to be seen on
  // it: Linux trays do not tint icons for the panel. None: unknown, for
  // good. Outlives the bar.
  shell::Panel* panel = nullptr;
  Texts texts;
  Commands commands;
  // Starts a task; default: a thread of its own, which Close waits for.
  std::function<void(std::function<void()>)> spawn;
  // Pacing of the glass animation; its `set`, `prepare`, `post` and
  // `post_after` are the bar's.
  AnimatorOptions animation;
};

class Bar : public std::enable_shared_from_this<Bar> {
 public:
  // Shows the "unknown" state at once.
  static std::shared_ptr<Bar> New(BarOptions options);
  // Closes the bar.
  ~Bar();
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // A new state or server lists the profiles again; the menu for it waits for
  // that listing (kMenuWait at most), so that the tray host is handed one menu
  // for the change, not one before the listing and another after it.
  void SetStatus(const daemon::Status& status);
  void SetUpdate(const daemon::Update& update);
  // Lists the profiles on a task of its own and shows them.
  void ReloadProfiles();
  // Rebuilds the menu with new texts, even when nothing else changed.
  void SetTexts(Texts texts);
  std::string Text(std::string_view key, const std::vector<std::string>& pairs = {});
  // Draws the connecting glass's frames, its still form and the fixed icons
  // on a task of its own and readies each in the tray, so that the
  // animation only switches between icons the tray already holds.
  void PrepareIcons();
  // The panel's tone changed: draws the icons for it on a task of its own,
  // then shows the icon of the state again.
  void PanelChanged();
  // Waits for the item's tasks (its commands and profile reloads), then
  // stops the glass animation and waits for it; later calls start no task
  // and no animation. Its owner calls it before the UI dispatcher goes, and
  // never from one of the bar's tasks.
  void Close();

  static constexpr std::chrono::milliseconds kMenuWait{500};

 private:
  explicit Bar(BarOptions options);
  // With mu held. Gives the failure to log once the lock is released.
  std::optional<Error> Render(bool force);
  std::optional<Error> ShowIcon(const std::optional<View>& old, const View& view,
                                shell::PanelTone tone);
  // The view's fixed image for the panel; "" while connecting. Cached for
  // the program's life.
  const std::string* ViewIcon(const View& view, shell::PanelTone tone);
  static std::optional<Error> SetIcon(const std::shared_ptr<shell::Tray>& tray,
                                      const std::string& png);
  std::vector<shell::MenuItem> BuildMenu(const View& view, const ProfileMenu& profiles);
  shell::PanelTone Tone() const;
  void Prepare(shell::PanelTone tone);
  std::function<void()> Task(const std::function<void()>& command);
  void Switch(const std::string& id);
  void RenderAndLog(bool force);
  // Ends the menu's wait `hold`, if still on, on a task of its own.
  void Release(unsigned hold);

  BarOptions options_;
  std::unique_ptr<Animator> anim_;
  threads::Group tasks_{"tb-menubar"};  // the default spawn's

  std::mutex listing_;  // serialises profile reloads; taken before mu
  std::mutex mu_;
  daemon::Status status_;
  daemon::Update update_;
  std::vector<daemon::Profile> profiles_;
  daemon::Locks locks_;
  Texts texts_;
  std::optional<View> shown_;
  shell::PanelTone shown_tone_ = shell::PanelTone::kUnknown;
  std::string shown_description_;
  ProfileMenu shown_profile_;
  // What the menu on the tray was built from; none to build it again.
  std::optional<std::pair<View, ProfileMenu>> menu_shown_;
  // The menu waits for the listing a state change asked for: held while it
  // waits; how many waits have begun, so that a listing or a time-out ends
  // only those begun before it.
  bool held_ = false;
  unsigned holds_ = 0;
};

}  // namespace tb::menubar

/*
 * Turns the daemon's status, the update offer and the listed profiles into what the tray shows.
 * ViewOf and ProfileMenuOf decide that as plain values, with catalogue keys in place of translated
 * texts. The setters store their input under `mu_` and call Render, which compares new values with
 * those last shown before it touches the tray. Listings, icon drawing and clicked commands go
 * through `options_.spawn`, by default onto threads that Close waits for. A change of state or
 * server holds back the menu, but not the icon, until a listing or a time-out ends the wait.
 */
#include "internal/menubar/bar.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/threads/threads.h"

namespace tb::menubar {

// The catalogue moves into the returned function, so the texts stay usable after the caller's
// catalogue has gone. A missing key is returned before the pairs are looked at.
Texts TextsOf(Catalogue catalogue) {
  return [catalogue = std::move(catalogue)](std::string_view key,
                                            const std::vector<std::string>& pairs) {
    auto found = catalogue.find(key);
    if (found == catalogue.end()) return std::string(key);
    std::string text = found->second;
    // Pairs are taken two at a time: with three entries the second turn has i = 2 and 3 < 3 fails,
    // so a last name without a value is skipped.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      std::string mark = "{{" + pairs[i] + "}}";
      const std::string& value = pairs[i + 1];
      // The search goes on behind the inserted value. A value that holds its own mark would
      // otherwise be found again without end: "{{a}}" put in at 0 continues at 5.
      for (size_t at = text.find(mark); at != std::string::npos;
           at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
}

double LevelOf(Fill fill) {
  switch (fill) {
    case Fill::kRising:
      return kSurfaceRising;
    case Fill::kFull:
      return kSurfaceFull;
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumerators.
    case Fill::kEmpty:
      break;
  }
  return kSurfaceEmpty;
}

View ViewOf(const daemon::Update& update, const daemon::Status& status) {
  // The badge goes away once the install begins, while `update` below keeps the version, so the
  // menu still has its update line.
  const bool badge = !update.version.empty() && !update.installing;
  const std::string& s = status.state;
  View v;
  if (s == "connected") {
    v = {badge ? Icon::kConnectedUpdate : Icon::kConnected,
         false,
         Fill::kFull,
         "menuBar.connected",
         "disconnect",
         "menuBar.disconnect",
         update.version};
  } else if (s == "connecting") {
    v = {std::nullopt,     false,         Fill::kRising, "menuBar.connecting", "cancel",
         "menuBar.cancel", update.version};
  } else if (s == "disconnected") {
    v = {badge ? Icon::kIdleUpdate : Icon::kIdle,
         true,
         Fill::kEmpty,
         "menuBar.disconnected",
         "connect",
         "menuBar.connect",
         update.version};
  } else if (s == "signInNeeded" || s == "signInFailed" || s == "sessionExpired") {
    // These three states give equal views, so a move between them leaves the icon as it is.
    v = {Icon::kSignIn,    true,          Fill::kEmpty, "menuBar.signInNeeded", "connect",
         "menuBar.signIn", update.version};
  } else if (s == "serviceUnavailable") {
    v = {Icon::kTrouble, true, Fill::kEmpty, "menuBar.serviceUnavailable", "", "", update.version};
  } else {
    // A state that none of the branches knows lands here together with "unknown", with no action
    // to offer.
    v = {Icon::kTrouble, true, Fill::kEmpty, "menuBar.unknown", "", "", update.version};
  }
  // Connecting needs a server. The sign-in states use the "connect" action too, so without a
  // server they lose their item as well. Render fills in the active profile's server before it
  // asks.
  if (status.server.empty() && v.action == "connect") {
    v.action.clear();
    v.action_text.clear();
  }
  return v;
}

ProfileMenu ProfileMenuOf(const std::vector<daemon::Profile>& profiles, const daemon::Locks& locks,
                          const daemon::Status& status) {
  const std::string& s = status.state;
  auto active = std::find_if(profiles.begin(), profiles.end(),
                             [](const daemon::Profile& p) { return p.active; });
  // The default ProfileMenu has `shown` false. Without an active profile the part stays hidden
  // even when others are listed, as it has no name to go under.
  if (active == profiles.end() || s == "serviceUnavailable" || s == "unknown") return {};
  ProfileMenu menu;
  menu.shown = true;
  menu.active = active->name;
  menu.locked = locks.profiles;
  // The sign-in states fall outside this test, so they name no account.
  if (s == "connected" || s == "connecting" || s == "disconnected") menu.account = active->email;
  if (menu.locked) return menu;
  std::vector<daemon::Profile> sorted = profiles;
  // Stable, so that profiles with equal names keep the order of the listing and the menu does not
  // reshuffle them from one reload to the next.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const daemon::Profile& a, const daemon::Profile& b) { return a.name < b.name; });
  std::map<std::string, int> names;
  for (const auto& p : sorted) ++names[p.name];
  for (const auto& p : sorted) {
    std::string label = p.name;
    // The server is added just where the name occurs more than once: two "Lab" profiles, one on
    // a.example and one without a server, read "Lab (a.example)" and "Lab".
    if (names[p.name] > 1 && !p.server.empty()) label += " (" + p.server + ")";
    menu.choices.push_back({p.id, std::move(label), p.active});
  }
  return menu;
}

bool ReconnectAfterSwitch(std::string_view state) { return state == "connected"; }

std::shared_ptr<Bar> Bar::New(BarOptions options) {
  // The constructor is private, which rules out make_shared. The first render has to wait until a
  // shared_ptr owns the bar: BuildMenu takes weak_from_this(), which is still empty inside the
  // constructor.
  std::shared_ptr<Bar> bar(new Bar(std::move(options)));
  bar->RenderAndLog(true);
  if (bar->options_.panel != nullptr) {
    // The panel outlives the bar and keeps its listeners: a change after the
    // bar has gone does nothing.
    bar->options_.panel->OnChange([self = bar->weak_from_this()](shell::PanelTone) {
      if (auto b = self.lock()) b->PanelChanged();
    });
  }
  return bar;
}

Bar::Bar(BarOptions options) : options_(std::move(options)) {
  status_.state = "unknown";
  texts_ = options_.texts ? options_.texts : TextsOf({});
  if (!options_.spawn) {
    // Capturing `this` holds because Close, which the destructor calls, waits for the group's
    // tasks before the members go.
    options_.spawn = [this](std::function<void()> fn) { tasks_.Spawn(std::move(fn)); };
  }
  AnimatorOptions anim = options_.animation;
  // The animator's callbacks capture the dispatcher and the tray, not `this`, so they do not
  // depend on the bar's lifetime.
  anim.post = [ui = options_.ui](std::function<void()> fn) { ui->Post(std::move(fn)); };
  anim.post_after = [ui = options_.ui](std::chrono::milliseconds delay, std::function<void()> fn) {
    ui->PostAfter(delay, std::move(fn));
  };
  // Frames go on screen as plain images.
  anim.set = [tray = options_.tray](const std::string& png) {
    if (auto r = tray->SetIcon(png); !r) log::Debug("show a menu-bar frame: {}", r.error().Text());
  };
  anim.prepare = [tray = options_.tray](const std::string& png) {
    if (auto r = tray->PrepareIcon(png); !r) {
      log::Debug("prepare a menu-bar frame: {}", r.error().Text());
    }
  };
  anim_ = std::make_unique<Animator>(std::move(anim));
}

Bar::~Bar() { Close(); }

void Bar::Close() {
  // First the tasks, which may start an animation as they end.
  tasks_.Close();
  anim_->Close();
}

void Bar::PrepareIcons() {
  // The tone is read when the task runs, not when it is asked for, so a change in between is taken
  // into account.
  options_.spawn([this] { Prepare(Tone()); });
}

void Bar::PanelChanged() {
  // Not holding the bar: the bar is never destroyed on its own task, and
  // Close waits for this one.
  options_.spawn([this] {
    // Before the render, so that the icon it is about to show is already readied in the tray.
    Prepare(Tone());
    RenderAndLog(false);
  });
}

shell::PanelTone Bar::Tone() const {
  return options_.panel != nullptr ? options_.panel->Tone() : shell::PanelTone::kUnknown;
}

void Bar::Prepare(shell::PanelTone tone) {
  std::vector<const std::string*> icons;
  for (const std::string& frame : SpinnerFrames()) icons.push_back(&frame);
  icons.push_back(&StillGlass());
  for (Icon icon : {Icon::kIdle, Icon::kIdleUpdate, Icon::kSignIn, Icon::kTrouble, Icon::kConnected,
                    Icon::kConnectedUpdate}) {
    icons.push_back(&FixedImage(icon, tone));
  }
  for (const std::string* png : icons) {
    if (auto r = options_.tray->PrepareIcon(*png); !r) {
      log::Warn("prepare the menu-bar icons: {}", r.error().Text());
      // The first failure ends the round, so a tray that refuses icons gives one warning and not
      // one per image.
      return;
    }
  }
}

void Bar::RenderAndLog(bool force) {
  std::optional<Error> err;
  {
    std::lock_guard lock(mu_);
    // The failure is carried out of the locked block and logged below, so no log call is made
    // under `mu_`.
    err = Render(force);
  }
  if (err) log::Warn("{}", err->Text());
}

void Bar::SetStatus(const daemon::Status& status) {
  std::optional<Error> err;
  std::optional<unsigned> hold;
  {
    std::lock_guard lock(mu_);
    // Compared before `status_` is overwritten. Other fields of the status may change without a
    // new listing.
    const bool moved = status_.state != status.state || status_.server != status.server;
    status_ = status;
    // Without a profiles command no listing would come to end the wait, so the menu is not held at
    // all.
    if (moved && options_.commands.profiles) {
      held_ = true;
      hold = ++holds_;
    }
    err = Render(false);
  }
  if (err) log::Warn("{}", err->Text());
  if (!hold) return;
  // After the lock is released: a `spawn` that runs its task at once on this thread would
  // otherwise lock `mu_` a second time and hang.
  ReloadProfiles();
  options_.ui->PostAfter(kMenuWait, [self = weak_from_this(), hold = *hold] {
    if (auto bar = self.lock()) bar->Release(hold);
  });
}

void Bar::Release(unsigned hold) {
  // Not holding the bar: the bar is never destroyed on its own task, and
  // Close waits for this one.
  options_.spawn([this, hold] {
    std::optional<Error> err;
    {
      std::lock_guard lock(mu_);
      // A time-out ends just its own wait. After two quick changes `holds_` is 2: the time-out
      // carrying 1 returns here, and the one carrying 2 may still release the menu.
      if (!held_ || holds_ != hold) return;
      held_ = false;
      err = Render(false);
    }
    if (err) log::Warn("{}", err->Text());
  });
}

void Bar::SetUpdate(const daemon::Update& update) {
  std::optional<Error> err;
  {
    std::lock_guard lock(mu_);
    update_ = update;
    err = Render(false);
  }
  if (err) log::Warn("{}", err->Text());
}

void Bar::SetTexts(Texts texts) {
  std::optional<Error> err;
  {
    std::lock_guard lock(mu_);
    texts_ = texts ? std::move(texts) : TextsOf({});
    // Forced, because views hold keys and not translated texts: with other texts they compare
    // equal, and the old menu would stay.
    err = Render(true);
  }
  if (err) log::Warn("{}", err->Text());
}

std::string Bar::Text(std::string_view key, const std::vector<std::string>& pairs) {
  Texts texts;
  {
    std::lock_guard lock(mu_);
    // Copied so that the function runs outside the lock and a slow one does not hold up a render.
    texts = texts_;
  }
  return texts(key, pairs);
}

void Bar::ReloadProfiles() {
  if (!options_.commands.profiles) return;
  // Not holding the bar: the bar is never destroyed on its own task, and
  // Close waits for this one.
  options_.spawn([this] {
    // Held for the whole listing, so an older result cannot overwrite a newer one.
    std::lock_guard listing(listing_);
    unsigned covers = 0;
    {
      std::lock_guard lock(mu_);
      // Read before the listing starts. If it reads 1 and a status change raises `holds_` to 2
      // meanwhile, the comparison below fails and the menu goes on waiting for the listing queued
      // by that change.
      covers = holds_;
    }
    // Called without `mu_`, so status and update changes get through while a listing takes its
    // time.
    ProfileListing got = options_.commands.profiles();
    std::optional<Error> err;
    {
      std::lock_guard lock(mu_);
      // A failed listing clears the profiles and the locks, which hides the profile part instead
      // of leaving old choices to click.
      profiles_ = got.ok ? std::move(got.profiles) : std::vector<daemon::Profile>{};
      locks_ = got.ok ? got.locks : daemon::Locks{};
      // Listed after every state change up to `covers`: their menu can show.
      if (holds_ == covers) held_ = false;
      err = Render(false);
    }
    if (err) log::Warn("{}", err->Text());
  });
}

std::optional<Error> Bar::Render(bool force) {
  daemon::Status filled = status_;
  if (filled.server.empty()) {
    auto active = std::find_if(profiles_.begin(), profiles_.end(),
                               [](const daemon::Profile& p) { return p.active; });
    if (active != profiles_.end()) filled.server = active->server;
  }
  View view = ViewOf(update_, filled);
  ProfileMenu profiles = ProfileMenuOf(profiles_, locks_, status_);
  const shell::PanelTone tone = Tone();
  // Forgetting the last menu makes the check at the end build it again. If the menu is held just
  // now, the rebuild happens at the first render after the wait.
  if (force) menu_shown_.reset();

  std::optional<Error> err;
  if (force || !shown_ || *shown_ != view || shown_profile_ != profiles || shown_tone_ != tone) {
    // The tone counts for templated views alone, and `force` does not count here: new texts leave
    // the icon untouched.
    if (!shown_ || shown_->icon != view.icon || shown_->templated != view.templated ||
        shown_->fill != view.fill || (view.templated && shown_tone_ != tone)) {
      // Has to come before `shown_` is replaced, as the old fill gives the glide its start. A
      // failure is kept for the caller while title, description and menu still go out.
      err = ShowIcon(shown_, view, tone);
    }
    shown_ = view;
    shown_tone_ = tone;
    shown_profile_ = profiles;
    options_.tray->SetTitle(texts_("menuBar.tooltip", {}));
    // Screen readers speak the icon by this: the state it shows, and the
    // offered update its badge stands for.
    std::string description = texts_(view.status, {});
    if (!view.update.empty()) {
      description += "; " + texts_("menuBar.update", {"version", view.update});
    }
    if (force || description != shown_description_) {
      shown_description_ = description;
      options_.tray->SetDescription(description);
    }
  }
  // Each menu goes to the tray host, which reads it whole: only a changed
  // one, and none while a state change waits for its listing.
  if (!held_ && (!menu_shown_ || menu_shown_->first != view || menu_shown_->second != profiles)) {
    menu_shown_.emplace(view, profiles);
    options_.tray->SetMenu(BuildMenu(view, profiles));
  }
  return err;
}

std::optional<Error> Bar::ShowIcon(const std::optional<View>& old, const View& view,
                                   shell::PanelTone tone) {
  const bool reduced = options_.motion != nullptr && options_.motion->Reduced();
  // Without an earlier view, or with reduced motion, start equals level and no glide is needed.
  // From disconnected to connected it is kSurfaceEmpty against kSurfaceFull.
  const double start = old && !reduced ? LevelOf(old->fill) : LevelOf(view.fill);
  const double level = LevelOf(view.fill);
  if (view.fill == Fill::kRising) {
    if (reduced) {
      anim_->Stop();
      return SetIcon(options_.tray, StillGlass());
    }
    // No end action: connecting has no fixed icon to finish on, and the next view takes over.
    anim_->Run(nullptr, start, level);
    return std::nullopt;
  }
  // Drawn here if not yet: never on the UI thread, where the end action runs.
  const std::string* icon = ViewIcon(view, tone);
  // Equal levels do not mean the glass is at rest: "signInNeeded" may follow "disconnected" during
  // the glide down. The new run then ends on the new icon.
  if (!reduced && (start != level || anim_->Playing())) {
    anim_->Run(
        [tray = options_.tray, icon] {
          if (auto err = SetIcon(tray, *icon)) log::Warn("{}", err->Text());
        },
        start, level);
    return std::nullopt;
  }
  // Stopped first, so that no later frame covers the fixed icon.
  anim_->Stop();
  return SetIcon(options_.tray, *icon);
}

const std::string* Bar::ViewIcon(const View& view, shell::PanelTone tone) {
  // Static, since the pointer is kept by an end action that runs after this call.
  static const std::string kNone;
  if (!view.icon) return &kNone;
  return &FixedImage(*view.icon, tone);
}

std::optional<Error> Bar::SetIcon(const std::shared_ptr<shell::Tray>& tray,
                                  const std::string& png) {
  if (png.empty()) return std::nullopt;
  if (auto r = tray->SetIcon(png); !r) return Error::Wrap("show the menu-bar icon", r.error());
  return std::nullopt;
}

std::function<void()> Bar::Task(const std::function<void()>& command) {
  // An empty handler, not one that calls an empty function, which would throw on the click.
  if (!command) return nullptr;
  // The menu may outlive the bar in the tray's hands: a click then does nothing.
  return [self = weak_from_this(), command] {
    if (auto bar = self.lock()) bar->options_.spawn(command);
  };
}

void Bar::Switch(const std::string& id) {
  bool reconnect;
  {
    std::lock_guard lock(mu_);
    // Taken before the command runs, and the lock is dropped again so that status changes get
    // through while the profile is switched.
    reconnect = ReconnectAfterSwitch(status_.state);
  }
  options_.commands.switch_profile(id, reconnect);
  // The profiles are not listed again here. Forcing hands the tray a menu even if the switch has
  // changed nothing the bar knows of.
  RenderAndLog(true);
}

// Runs inside Render with `mu_` held, so it calls `texts_` directly: Text() would lock the same
// mutex again.
std::vector<shell::MenuItem> Bar::BuildMenu(const View& view, const ProfileMenu& profiles) {
  using shell::MenuItem;
  const Commands& cmds = options_.commands;
  std::vector<MenuItem> items;
  items.push_back(MenuItem::Disabled(texts_(view.status, {})));
  if (!view.update.empty()) {
    items.push_back(MenuItem::Text(texts_("menuBar.update", {"version", view.update}),
                                   Task(cmds.open_update ? cmds.open_update : cmds.open)));
  }
  // An empty action adds no item, so the trouble states go straight from the status line to what
  // follows.
  if (view.action == "connect" || view.action == "disconnect" || view.action == "cancel") {
    const auto& cmd = view.action == "connect"      ? cmds.connect
                      : view.action == "disconnect" ? cmds.disconnect
                                                    : cmds.cancel;
    items.push_back(MenuItem::Text(texts_(view.action_text, {}), Task(cmd)));
  }
  if (profiles.shown) {
    items.push_back(MenuItem::Separator());
    if (profiles.locked) {
      items.push_back(MenuItem::Disabled(profiles.active));
    } else {
      std::vector<MenuItem> choices;
      for (const auto& c : profiles.choices) {
        std::function<void()> click;
        // The state is read on the task, not here on the UI thread, which
        // must never wait for the lock a render holds.
        if (!c.active && cmds.switch_profile) {
          click = Task([self = weak_from_this(), id = c.id] {
            if (auto bar = self.lock()) bar->Switch(id);
          });
        }
        choices.push_back(MenuItem::Radio(c.label, c.active, std::move(click)));
      }
      choices.push_back(MenuItem::Separator());
      choices.push_back(MenuItem::Text(texts_("profiles.manage", {}), Task(cmds.manage_profiles)));
      items.push_back(MenuItem::Submenu(profiles.active, std::move(choices)));
    }
    if (!profiles.account.empty()) {
      items.push_back(
          MenuItem::Disabled(texts_("menuBar.signedInAs", {"account", profiles.account})));
    }
  }
  items.push_back(MenuItem::Separator());
  items.push_back(MenuItem::Text(texts_("menuBar.open", {}), Task(cmds.open)));
  items.push_back(MenuItem::Separator());
  items.push_back(MenuItem::Text(texts_("menuBar.quit", {}), Task(cmds.quit)));
  return items;
}

}  // namespace tb::menubar

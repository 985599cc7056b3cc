/*
 * Drives a Bar against a fake tray, a fake clock and a UI queue that the tests drain by hand, then
 * compares the tray's menu, written as one line by Describe, and its icon bytes with what is
 * expected. The fixture runs spawned tasks at once on the caller's thread, so a SetStatus returns
 * with its profile listing done and its menu handed over. Reduced motion is on by default, so
 * icons appear without animation. Two tests queue the tasks instead, to choose what happens
 * between a change and its listing.
 */
#include "internal/menubar/bar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "internal/menubar/testfakes.h"

namespace tb::menubar {
namespace {

using daemon::Locks;
using daemon::Profile;
using daemon::Status;
using daemon::Update;
using shell::MenuItem;

// ShowIcon asks Reduced() at each icon change, so a test that sets `reduced` affects the next one.
// The change listener is dropped: flipping the flag by itself redraws nothing.
class FakeMotion final : public shell::Motion {
 public:
  bool Reduced() override { return reduced; }
  void OnChange(std::function<void(bool)>) override {}
  std::atomic<bool> reduced{true};
};

// "label" for text, "(label)" disabled, "-" separator, "* label"/"o label"
// radio selected or not, "label > [...]" submenu.
std::string Describe(const std::vector<MenuItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += " | ";
    if (it.kind == MenuItem::Kind::kSeparator) {
      out += "-";
      continue;
    }
    std::string label = it.label;
    // The mark goes on before the brackets, so a disabled selected radio reads "(* Work)". The
    // children are added after them, so a disabled submenu has brackets around its own label
    // alone.
    if (it.kind == MenuItem::Kind::kRadio) label = (it.selected ? "* " : "o ") + label;
    if (!it.enabled) label = "(" + label + ")";
    if (it.kind == MenuItem::Kind::kSubmenu) label += " > [" + Describe(it.children) + "]";
    out += label;
  }
  return out;
}

// Finds an item by its label, through submenus.
const MenuItem* Find(const std::vector<MenuItem>& items, std::string_view label) {
  // Depth first, an item before its children: with Work active, "Work" finds the submenu of that
  // name and not the radio inside it. The pointer refers into `items` and is good while that menu
  // is unchanged.
  for (const auto& it : items) {
    if (it.label == label) return &it;
    if (const MenuItem* in = Find(it.children, label)) return in;
  }
  return nullptr;
}

// Without a server the bar falls back on the active profile's, so leaving it out is a case of its
// own.
Status StatusOf(std::string state, std::string server = "") {
  Status s;
  s.state = std::move(state);
  s.server = std::move(server);
  return s;
}

// The listings put Work first, while the menu sorts Home before it, so the expected lines also
// check the sorting. Work is the active one and has the e-mail.
const Profile kWork{"w", "Work", true, "work.example", "ann@example.com"};
const Profile kHome{"h", "Home", false, "home.example", ""};

class BarTest : public ::testing::Test {
 protected:
  std::shared_ptr<Bar> Make(Commands cmds = {}) {
    BarOptions options;
    options.tray = tray_;
    options.ui = &ui_;
    options.motion = &motion_;
    options.texts = TextsOf(kEnglish);
    // A default listing means that each state change in these tests holds the menu and ends the
    // hold again before SetStatus returns.
    if (!cmds.profiles) {
      cmds.profiles = [this] {
        std::lock_guard lock(mu_);
        return listing_;
      };
    }
    options.commands = std::move(cmds);
    // Tasks run at once on the caller's thread.
    options.spawn = [](std::function<void()> fn) { fn(); };
    time_.Into(options.animation);
    return Bar::New(std::move(options));
  }
  // Sets what the next listing gives. The bar sees it at its next reload, so tests call this
  // before the status change that should show it.
  void List(std::vector<Profile> profiles, Locks locks = {}, bool ok = true) {
    std::lock_guard lock(mu_);
    listing_ = {std::move(profiles), locks, ok};
  }
  std::string Menu() {
    std::lock_guard lock(tray_->mu);
    return Describe(tray_->menu);
  }
  std::string LastIcon() {
    std::lock_guard lock(tray_->mu);
    return tray_->icons.empty() ? "" : tray_->icons.back();
  }
  void Click(std::string_view label) {
    std::function<void()> click;
    {
      std::lock_guard lock(tray_->mu);
      const MenuItem* it = Find(tray_->menu, label);
      // A failed ASSERT leaves this helper, not the test that called it, which runs on.
      ASSERT_NE(it, nullptr) << label << " not in " << Describe(tray_->menu);
      // The handler is copied and run after the lock is released: tasks run on this thread, so a
      // click can hand the tray a new menu and replace the item `it` points to.
      click = it->on_click;
    }
    if (click) click();
  }

  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
  // Declared before `ui_`, which is built from it: members are initialised in this order.
  FakeTime time_;
  UiQueue ui_{time_};
  FakeMotion motion_;
  std::mutex mu_;
  ProfileListing listing_;
};

// The end that BuildMenu gives the menu in each state, with its leading separator, so the cases
// spell out just what comes before it.
constexpr const char* kTail = "- | Open Tarnbrook | - | Quit Tarnbrook";

// No status is set: this is the menu New has put up by itself. No state change has begun a wait,
// so it is not held, and nothing has been listed yet.
TEST_F(BarTest, FirstRenderShowsTheUnknownState) {
  auto bar = Make();
  EXPECT_EQ(Menu(), std::string("(Starting…) | ") + kTail);
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kTrouble));
  EXPECT_EQ(tray_->title, "Tarnbrook");
}

TEST_F(BarTest, MenuAndIconForEachState) {
  const std::string kProfilesPart =
      "Work > [o Home | * Work | - | Manage profiles…] | (Signed in as ann@example.com)";
  // Active but without a server: with an empty server in the status too, the bar finds none to
  // connect to and leaves out "Connect".
  Profile serverless = kWork;
  serverless.server = "";
  struct Case {
    const char* name;
    Status status;
    Update update;
    std::vector<Profile> profiles;
    Locks locks;
    std::string icon;
    std::string menu;
  };
  // In the last case "Lab" occurs three times, so a server is added where there is one: id 3 stays
  // "Lab", id 2 becomes "Lab (b.example)" and id 1 "Lab (a.example)". Attic sorts first and the
  // three keep their listed order. In the installing case the icon loses its badge while the menu
  // keeps the update line.
  const Case cases[] = {
      {"connected with an update offered",
       StatusOf("connected", "work.example"),
       {"1.4.0", false, false},
       {kWork, kHome},
       {},
       FixedImage(Icon::kConnectedUpdate),
       "(Connected) | Tarnbrook 1.4.0 is available | Disconnect | - | " + kProfilesPart + " | " +
           kTail},
      {"connected while the update installs",
       StatusOf("connected", "work.example"),
       {"1.4.0", false, true},
       {kWork, kHome},
       {},
       FixedImage(Icon::kConnected),
       "(Connected) | Tarnbrook 1.4.0 is available | Disconnect | - | " + kProfilesPart + " | " +
           kTail},
      {"connecting",
       StatusOf("connecting", "work.example"),
       {},
       {kWork, kHome},
       {},
       StillGlass(),
       "(Connecting…) | Cancel | - | " + kProfilesPart + " | " + kTail},
      {"disconnected, the server taken from the active profile",
       StatusOf("disconnected"),
       {"1.4.0", false, false},
       {kWork, kHome},
       {},
       FixedImage(Icon::kIdleUpdate),
       "(Not connected) | Tarnbrook 1.4.0 is available | Connect | - | " + kProfilesPart + " | " +
           kTail},
      {"disconnected without any server",
       StatusOf("disconnected"),
       {},
       {serverless, kHome},
       {},
       FixedImage(Icon::kIdle),
       "(Not connected) | - | " + kProfilesPart + " | " + kTail},
      {"session expired",
       StatusOf("sessionExpired", "work.example"),
       {},
       {kWork, kHome},
       {},
       FixedImage(Icon::kSignIn),
       std::string("(Sign-in needed) | Sign in… | - | Work > [o Home | * Work | - | Manage "
                   "profiles…] | ") +
           kTail},
      {"sign-in failed",
       StatusOf("signInFailed", "work.example"),
       {},
       {},
       {},
       FixedImage(Icon::kSignIn),
       std::string("(Sign-in needed) | Sign in… | ") + kTail},
      {"service not running",
       StatusOf("serviceUnavailable", "work.example"),
       {},
       {kWork, kHome},
       {},
       FixedImage(Icon::kTrouble),
       std::string("(Service not running) | ") + kTail},
      {"unknown, before the first status",
       StatusOf("unknown", "work.example"),
       {},
       {kWork, kHome},
       {},
       FixedImage(Icon::kTrouble),
       std::string("(Starting…) | ") + kTail},
      {"profiles locked",
       StatusOf("connected", "work.example"),
       {},
       {kWork, kHome},
       {true, false},
       FixedImage(Icon::kConnected),
       "(Connected) | Disconnect | - | (Work) | (Signed in as ann@example.com) | " +
           std::string(kTail)},
      {"names shared: the server tells them apart",
       StatusOf("disconnected", "b.example"),
       {},
       {{"3", "Lab", false, "", ""},
        {"2", "Lab", true, "b.example", ""},
        {"1", "Lab", false, "a.example", ""},
        {"4", "Attic", false, "c.example", ""}},
       {},
       FixedImage(Icon::kIdle),
       "(Not connected) | Connect | - | Lab > [o Attic | o Lab | * Lab (b.example) | o Lab "
       "(a.example) | - | Manage profiles…] | " +
           std::string(kTail)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tray for each case, so that an icon or a menu left by the case before cannot satisfy
    // this one.
    tray_ = std::make_shared<FakeTray>();
    List(c.profiles, c.locks);
    auto bar = Make();
    // Given while the state is still "unknown", so the render that the status brings has to
    // combine both.
    bar->SetUpdate(c.update);
    bar->SetStatus(c.status);
    EXPECT_EQ(Menu(), c.menu);
    // Compared inside EXPECT_TRUE so that a failure prints the case's name and not two images'
    // bytes.
    EXPECT_TRUE(LastIcon() == c.icon) << "wrong icon";
  }
}

TEST_F(BarTest, ClicksRunTheirCommands) {
  std::mutex mu;
  std::vector<std::string> ran;
  // `what` is copied into the inner function because the parameter ends with this call. `mu` and
  // `ran` are the test's own and are taken by reference.
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mu);
      ran.push_back(what);
    };
  };
  Commands cmds;
  cmds.connect = record("connect");
  cmds.disconnect = record("disconnect");
  cmds.open = record("open");
  cmds.quit = record("quit");
  cmds.manage_profiles = record("manage");
  cmds.switch_profile = [&](const std::string& id, bool reconnect) {
    record("switch " + id + (reconnect ? " and reconnect" : ""))();
    // Makes Home the active profile in the next listing. The bar is not told: Switch renders from
    // the profiles it already holds, so Work stays the active one until the reload further down.
    List({{kWork.id, kWork.name, false, kWork.server, ""}, {kHome.id, kHome.name, true}});
  };
  List({kWork, kHome});
  auto bar = Make(cmds);
  bar->SetStatus(StatusOf("sessionExpired", "work.example"));
  // The sign-in item carries the "connect" action, so it is `connect` that gets recorded.
  Click("Sign in…");
  bar->SetUpdate({"1.4.0", false, false});
  Click("Tarnbrook 1.4.0 is available");  // no OpenUpdate: opens the window
  bar->SetStatus(StatusOf("connected", "work.example"));
  Click("Disconnect");
  // The label finds the submenu itself, which stands before the radio of the same name. Neither
  // adds anything to `ran`.
  Click("Work");  // the active one: nothing
  Click("Home");
  Click("Manage profiles…");
  Click("Open Tarnbrook");
  Click("Quit Tarnbrook");
  EXPECT_EQ(ran, (std::vector<std::string>{"connect", "open", "disconnect",
                                           "switch h and reconnect", "manage", "open", "quit"}));

  // The changed state already lists the profiles again. Home is active from here on, so the
  // submenu is called "Home" and "Work" finds its radio.
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  bar->ReloadProfiles();
  ran.clear();
  Click("Work");
  EXPECT_EQ(ran, std::vector<std::string>{"switch w"}) << "reconnects only when connected";
}

TEST_F(BarTest, SwitchRendersAgainWhenItReturns) {
  Commands cmds;
  // The command changes nothing, so an unforced render would find equal views and keep the menu.
  // The one extra menu comes from the forced render in Switch.
  cmds.switch_profile = [&](const std::string&, bool) {};
  List({kWork, kHome});
  auto bar = Make(cmds);
  bar->SetStatus(StatusOf("connected", "work.example"));
  int before = tray_->menus;
  Click("Home");
  EXPECT_EQ(tray_->menus, before + 1);
}

// The GTK tray waits for the UI thread while the bar renders under its lock:
// a click handled on the UI thread meanwhile must not want that lock.
TEST_F(BarTest, AClickDuringARenderDoesNotWaitForIt) {
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> switched;
  BarOptions options;
  options.tray = tray_;
  options.ui = &ui_;
  options.motion = &motion_;
  options.commands.profiles = [] { return ProfileListing{{kWork, kHome}, {}, true}; };
  options.commands.switch_profile = [&](const std::string& id, bool) { switched.push_back(id); };
  // Queued, not run: a task run at once would call Switch in the middle of the render and lock the
  // bar's mutex a second time on this thread.
  options.spawn = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  auto bar = Bar::New(std::move(options));
  bar->SetStatus(StatusOf("connected", "work.example"));
  // Run by hand to end the menu's wait: until then a render hands over no menu, and the hook below
  // would not be called. No texts are set, but profile names are not catalogue keys, so "Home" can
  // still be found.
  tasks.back()();  // the profile listing
  tasks.clear();
  int clicked = 0;
  tray_->while_setting_menu = [&](const std::vector<MenuItem>& items) {
    const MenuItem* home = Find(items, "Home");
    // The null test comes first, so a menu without Home does not count as a click. Later menus
    // with Home are left alone.
    if (home == nullptr || clicked++ > 0) return;
    home->on_click();  // would hang here if it took the bar's lock
  };
  // The update line changes the view, so this thread builds a new menu with the bar's lock held,
  // and the hook clicks inside that call.
  bar->SetUpdate({"1.4.0", false, false});
  // Taken off before the queued switch runs, as that switch renders again.
  tray_->while_setting_menu = nullptr;
  ASSERT_EQ(clicked, 1);
  // The click left one task behind and did no more. Switch takes the lock when that task is run
  // here, after the render has let go of it.
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(switched, std::vector<std::string>{"h"});
}

TEST_F(BarTest, AbsentCommandsLeaveTheirItemsInert) {
  auto bar = Make();
  bar->SetStatus(StatusOf("connected", "work.example"));
  Click("Disconnect");
  Click("Quit Tarnbrook");
  // There is nothing to compare: Click has checked that both items exist, and calling an empty
  // command would have thrown.
  SUCCEED();
}

TEST_F(BarTest, SameStatusChangesNothingButNewTextsRebuild) {
  List({kWork});
  auto bar = Make();
  bar->SetStatus(StatusOf("connected", "work.example"));
  int menus = tray_->menus;
  size_t icons = tray_->icons.size();
  // Same state and same server: no wait begins, nothing is listed, and the render finds the view
  // it has already shown.
  bar->SetStatus(StatusOf("connected", "work.example"));
  bar->SetUpdate({});
  EXPECT_EQ(tray_->menus, menus);
  EXPECT_EQ(tray_->icons.size(), icons);

  Catalogue spanish = kEnglish;
  spanish["menuBar.connected"] = "Conectado";
  // An erased key makes the item read "menuBar.open", so a gap in a translation shows as its key.
  spanish.erase("menuBar.open");
  bar->SetTexts(TextsOf(spanish));
  EXPECT_EQ(tray_->menus, menus + 1);
  EXPECT_EQ(tray_->icons.size(), icons) << "new texts need no new icon";
  EXPECT_EQ(Menu(),
            "(Conectado) | Disconnect | - | Work > [* Work | - | Manage profiles…] | (Signed in "
            "as ann@example.com) | - | menuBar.open | - | Quit Tarnbrook");
  EXPECT_EQ(bar->Text("menuBar.connected"), "Conectado");
  // The same words again still count as new: a std::function cannot be compared with another, so
  // the bar does not try.
  bar->SetTexts(TextsOf(spanish));
  EXPECT_EQ(tray_->menus, menus + 2) << "new texts always rebuild the menu";
}

TEST_F(BarTest, FailedListingEmptiesTheProfilePart) {
  List({kWork, kHome});
  auto bar = Make();
  bar->SetStatus(StatusOf("connected", "work.example"));
  // Makes sure that the part was there, so that its absence below is the failed listing's doing.
  ASSERT_NE(Menu().find("Work >"), std::string::npos);
  // Profiles and locks are filled in although `ok` is false: neither may reach the menu.
  List({kWork, kHome}, {true, true}, false);
  bar->ReloadProfiles();
  EXPECT_EQ(Menu(), std::string("(Connected) | Disconnect | ") + kTail);
}

TEST_F(BarTest, AStatusOfAnotherServerReloadsTheProfiles) {
  int listed = 0;
  Commands cmds;
  cmds.profiles = [&] {
    ++listed;
    return ProfileListing{{kWork}, {}, true};
  };
  auto bar = Make(cmds);
  bar->SetStatus(StatusOf("connected", "work.example"));
  // A repeated status must not list again. The first one did, because the bar starts in "unknown".
  bar->SetStatus(StatusOf("connected", "work.example"));
  EXPECT_EQ(listed, 1);
  bar->SetStatus(StatusOf("connected", "home.example"));
  EXPECT_EQ(listed, 2);
}

// The tray host reads each menu whole. A new state lists the profiles
// again; the state's menu waits for that listing, so that the change hands
// the host one menu, not one before the listing and one after it; and no
// longer than kMenuWait for a listing that does not answer.
TEST_F(BarTest, AStateChangesMenuWaitsForItsListing) {
  std::vector<std::function<void()>> tasks;
  // Takes the queue as it stands, so a task queued by a running one waits for the next run(). The
  // clear() is needed since a moved-from vector may hold anything.
  auto run = [&] {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& task : now) task();
  };
  std::function<void()> while_listing;
  BarOptions options;
  options.tray = tray_;
  options.ui = &ui_;
  options.motion = &motion_;
  options.texts = TextsOf(kEnglish);
  options.commands.profiles = [&] {
    // The hook is emptied before it is called, so it acts during one listing and not again in the
    // listing it causes.
    if (while_listing) std::exchange(while_listing, nullptr)();
    std::lock_guard lock(mu_);
    return listing_;
  };
  options.spawn = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  time_.Into(options.animation);
  auto bar = Bar::New(std::move(options));
  const std::string work =
      "Work > [* Work | - | Manage profiles…] | (Signed in as ann@example.com)";
  List({kWork});
  const int menus = tray_->menus;

  // Puts the icon up and queues the listing. The menu count must not move until run() has carried
  // that listing out.
  bar->SetStatus(StatusOf("connected", "work.example"));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kConnected)) << "the icon waited for the listing";
  EXPECT_EQ(tray_->menus, menus) << "the menu did not wait for the listing";
  run();
  EXPECT_EQ(tray_->menus, menus + 1);
  EXPECT_EQ(Menu(), "(Connected) | Disconnect | - | " + work + " | " + kTail);
  // The time-out still comes due after the listing has answered. Its task finds the menu no longer
  // held and returns without a render.
  time_.Advance(Bar::kMenuWait);
  ui_.Drain();
  run();
  EXPECT_EQ(tray_->menus, menus + 1) << "the wait's end put the menu again";

  // A listing that does not answer in time.
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  ASSERT_EQ(tasks.size(), 1u);
  // The listing is taken out of the queue to play one that is slow to answer, so that run() below
  // cannot carry it out.
  auto late = std::move(tasks[0]);
  tasks.clear();
  // One millisecond short of the 500 the menu may wait, so it is still held. The next millisecond
  // ends the wait.
  time_.Advance(Bar::kMenuWait - std::chrono::milliseconds(1));
  ui_.Drain();
  run();
  EXPECT_EQ(tray_->menus, menus + 1);
  time_.Advance(std::chrono::milliseconds(1));
  ui_.Drain();
  run();
  // The time-out's menu pairs the new state with the profiles from the listing before, which hold
  // Work alone.
  EXPECT_EQ(tray_->menus, menus + 2);
  EXPECT_EQ(Menu(), "(Not connected) | Connect | - | " + work + " | " + kTail);
  List({kWork, kHome});
  // Now the slow listing answers. No wait is on any more, but Home is new in it, so the menu
  // differs and goes out once more.
  late();
  EXPECT_EQ(tray_->menus, menus + 3);
  EXPECT_NE(Menu().find("o Home"), std::string::npos) << Menu();

  // A state change during a listing waits for a listing of its own.
  while_listing = [&] { bar->SetStatus(StatusOf("connecting", "work.example")); };
  bar->ReloadProfiles();
  // This listing noted two waits when it began and finds three when it ends, so it leaves the
  // third on.
  run();
  EXPECT_EQ(tray_->menus, menus + 3) << "a listing begun before the change ended its wait";
  // What is left is the listing queued by the change. The clock has not moved, so no time-out has
  // added a task.
  ASSERT_EQ(tasks.size(), 1u);
  run();
  EXPECT_EQ(tray_->menus, menus + 4);
  EXPECT_EQ(Menu().rfind("(Connecting…) | Cancel", 0), 0u) << Menu();
}

TEST_F(BarTest, LevelChangesAnimateAndEndOnTheFixedIcon) {
  motion_.reduced = false;
  List({kWork});
  auto bar = Make();
  // Shown at once although motion is on: a first view has no earlier level to glide from.
  size_t icons = tray_->icons.size();  // the first render's trouble icon
  bar->SetStatus(StatusOf("connected", "work.example"));
  EXPECT_EQ(tray_->icons.size(), icons) << "the icon changed before the glide";
  time_.Advance(std::chrono::milliseconds(1500));
  // The frames come from the animation's own thread, so the test waits for its post before it
  // drains the queue.
  ASSERT_TRUE(ui_.WaitPosted(1));
  std::set<std::string> prepared;
  {
    std::lock_guard lock(tray_->mu);
    // Copied before the drain, so a frame found in it was readied before the UI queue could show
    // it.
    prepared = tray_->prepared;
  }
  ui_.Drain();
  // Nineteen glide frames and then the fixed icon set by the end action.
  ASSERT_EQ(tray_->icons.size(), icons + 19 + 1);
  // Readied on the animation's thread before the UI thread played them: it
  // only switches to them.
  for (size_t i = icons; i < icons + 19; ++i) {
    EXPECT_TRUE(prepared.contains(tray_->icons[i])) << "frame " << i - icons;
  }
  EXPECT_EQ(tray_->icons[icons], DrawGlass(kSurfaceEmpty, Bolts{}));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kConnected));

  // Connecting chases until the next state; its frames never outlive it.
  bar->SetStatus(StatusOf("connecting", "work.example"));
  // Lets the chase post before it is replaced, but does not drain: its frame is still queued when
  // the next state arrives.
  ASSERT_TRUE(ui_.WaitPosted(2));
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  time_.Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(ui_.WaitPosted(3));
  // Counted right before the drain, so a frame left over from the chase would make the sum too
  // large. None was shown while connecting, so the glass on the tray still stood full, and the
  // glide down starts there.
  size_t before = tray_->icons.size();
  ui_.Drain();
  ASSERT_EQ(tray_->icons.size(), before + 19 + 1) << "a frame of the replaced chase was shown";
  EXPECT_EQ(tray_->icons[before], DrawGlass(kSurfaceFull, Bolts{}))
      << "the glide starts where the glass stood";
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kIdle));
}

TEST_F(BarTest, ReducedMotionShowsTheStillGlassWithoutAnimation) {
  auto bar = Make();
  bar->SetStatus(StatusOf("connecting", "work.example"));
  // Connecting has no fixed icon, so reduced motion puts up the still drawing in place of the
  // chase.
  EXPECT_EQ(LastIcon(), StillGlass());
  bar->SetStatus(StatusOf("connected", "work.example"));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kConnected));
  EXPECT_EQ(ui_.Posted(), 0u) << "an animation ran";
}

TEST_F(BarTest, DarkPanelsGetLightShapes) {
  BarOptions options;
  options.tray = tray_;
  options.ui = &ui_;
  options.motion = &motion_;
  FakePanel panel;
  // Set before New, so the first render already draws for a dark panel. The panel is declared
  // before the bar and so outlives it.
  panel.Set(shell::PanelTone::kDark);
  options.panel = &panel;
  options.spawn = [](std::function<void()> fn) { fn(); };
  auto bar = Bar::New(std::move(options));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kTrouble, shell::PanelTone::kDark));
  EXPECT_EQ(Menu(), "(menuBar.unknown) | - | menuBar.open | - | menuBar.quit")
      << "without texts every key shows as itself";

  // The icons readied at start are the panel's.
  bar->PrepareIcons();
  std::lock_guard lock(tray_->mu);
  EXPECT_EQ(tray_->icons.size(), 1u) << "readying showed an icon";
  // A set, because the order of readying does not matter. Comparing it whole further down also
  // catches an icon readied for another tone, not just one that is lacking.
  std::set<std::string> want(SpinnerFrames().begin(), SpinnerFrames().end());
  want.insert(StillGlass());
  for (Icon icon : {Icon::kIdle, Icon::kIdleUpdate, Icon::kSignIn, Icon::kTrouble, Icon::kConnected,
                    Icon::kConnectedUpdate}) {
    want.insert(FixedImage(icon, shell::PanelTone::kDark));
  }
  EXPECT_EQ(tray_->prepared, want);
  EXPECT_FALSE(tray_->prepared.contains(FixedImage(Icon::kIdle, shell::PanelTone::kLight)));
}

// A theme switch while running shows the state's icon for the new panel at
// once, readied in the tray, not at the next change of state.
TEST_F(BarTest, APanelThatChangesToneGetsItsIconsAtOnce) {
  FakePanel panel;
  BarOptions options;
  options.tray = tray_;
  options.ui = &ui_;
  options.motion = &motion_;
  options.panel = &panel;
  options.spawn = [](std::function<void()> fn) { fn(); };
  auto bar = Bar::New(std::move(options));
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kIdle, shell::PanelTone::kUnknown));

  // No profiles command is set, so the status change held nothing back and its menu is already
  // counted here.
  const int menus = tray_->menus;
  // The panel begins as unknown, so each of the three is a real change, and the last goes back to
  // where it started.
  for (auto tone :
       {shell::PanelTone::kDark, shell::PanelTone::kLight, shell::PanelTone::kUnknown}) {
    panel.Set(tone);
    EXPECT_EQ(LastIcon(), FixedImage(Icon::kIdle, tone)) << static_cast<int>(tone);
    std::lock_guard lock(tray_->mu);
    // kSignIn is not the icon on show, so finding it here proves that the whole set was drawn for
    // the new tone.
    EXPECT_TRUE(tray_->prepared.contains(FixedImage(Icon::kSignIn, tone)))
        << "the other icons for the panel were not readied";
  }
  EXPECT_EQ(tray_->menus, menus) << "the menu, the same on any panel, was handed over again";

  // A colour icon looks the same on any panel: nothing to show again.
  bar->SetStatus(StatusOf("connected", "work.example"));
  // The connected view is not templated, so the tone change that follows must add no icon. The bar
  // still takes note of the tone, and the sign-in icon after it comes out dark.
  const size_t shown = tray_->icons.size();
  panel.Set(shell::PanelTone::kDark);
  EXPECT_EQ(tray_->icons.size(), shown);
  bar->SetStatus(StatusOf("signInNeeded", "work.example"));
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kSignIn, shell::PanelTone::kDark));

  // A change after the bar has gone does nothing.
  bar.reset();
  panel.Set(shell::PanelTone::kLight);
  EXPECT_EQ(LastIcon(), FixedImage(Icon::kSignIn, shell::PanelTone::kDark));
}

// Screen readers speak the icon by its description: the state, and the
// update its badge stands for, told once each time it changes.
TEST_F(BarTest, TheIconIsDescribedByTheStateItShows) {
  auto bar = Make();
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  // The repeat adds no description. Neither do the listings after a state change, whose render
  // finds the same view.
  bar->SetStatus(StatusOf("disconnected", "work.example"));
  Update update;
  update.version = "2.0.1";
  bar->SetUpdate(update);
  bar->SetStatus(StatusOf("connected", "work.example"));
  // This catalogue has no "menuBar.tooltip", so the title turns into that key. The forced render
  // sends the description again in the new language.
  bar->SetTexts(TextsOf(
      {{"menuBar.connected", "Połączono"}, {"menuBar.update", "Dostępna wersja {{version}}"}}));
  std::lock_guard lock(tray_->mu);
  EXPECT_EQ(tray_->descriptions,
            (std::vector<std::string>{
                "Starting…", "Not connected", "Not connected; Tarnbrook 2.0.1 is available",
                "Connected; Tarnbrook 2.0.1 is available", "Połączono; Dostępna wersja 2.0.1"}));
  EXPECT_EQ(tray_->title, "menuBar.tooltip") << "the title comes from the texts in use";
}

TEST(TextsTest, NamesAreReplacedAndMissingKeysShowThemselves) {
  Texts texts = TextsOf(
      {{"menuBar.signedInAs", "Signed in as {{account}}"}, {"twice", "{{a}} and {{a}}, {{b}}"}});
  // Starts with the plain case: the mark is replaced inside its sentence and the text around it
  // stays.
  EXPECT_EQ(texts("menuBar.signedInAs", {"account", "ann@example.com"}),
            "Signed in as ann@example.com");
  EXPECT_EQ(texts("missing.key", {"account", "x"}), "missing.key");
  EXPECT_EQ(texts("twice", {"a", "1", "b"}), "1 and 1, {{b}}") << "an odd last name is ignored";
  // With "{{a}}" as the value, the first replacement is at 0 and the search goes on at 5. It finds
  // the second mark at 10, replaces that too, and then ends.
  EXPECT_EQ(texts("twice", {"a", "{{a}}", "b", "2"}), "{{a}} and {{a}}, 2")
      << "a value is not expanded again";
  // Without pairs the mark stays in the text as written.
  EXPECT_EQ(texts("menuBar.signedInAs", {}), "Signed in as {{account}}");
}

}  // namespace
}  // namespace tb::menubar

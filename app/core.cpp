/*
 * Builds the program's long-lived objects in dependency order, binds the services the page calls,
 * and starts and ends the background work. Build must come first, since the other methods use the
 * members it fills. RegisterSettings then adds the services that need the login item and the
 * language callback. Start hands one cancellable token to the feeds and to two threads, and Stop
 * cancels it before joining them and closing the connection. Objects that call each other are
 * joined by lambdas that hold shared pointers, so a callback's target lives as long as the
 * callback does, except where a weak pointer is used.
 */
#include "app/core.h"

#include <glib.h>

#include <cstdint>
#include <mutex>

#include "base/files/files.h"
#include "base/locales/locales.h"
#include "base/log/log.h"
#include "base/threads/threads.h"
#include "base/units/units.h"
#include "internal/releasenotes/releasenotes.h"
#include "internal/spacewidgets/store.h"
#include "internal/spacewidgets/widgetreload.h"
#include "services/core/control.h"
#include "services/core/settings.h"
#include "services/releasenotes/releasenotes.h"
#include "services/spaces/register.h"
#include "settings/settings.h"

namespace tb::app {
namespace {

// The demo organisation as the spaces read it: the actions know the demo
// profile and its role, and read the roles document that names the role's
// space.
class ActionsDemo final : public spaces::DemoSource {
 public:
  explicit ActionsDemo(std::shared_ptr<daemon::Actions> actions) : actions_(std::move(actions)) {}

  // A profile without a role leaves `out.role` as DemoState initialises it.
  spaces::DemoState Demo() override {
    auto state = actions_->Demo();
    spaces::DemoState out{.profile_id = state.profile_id};
    if (state.role) out.role = state.role->id;
    return out;
  }

  // Gives three outcomes: an error when the roles document cannot be had, an empty optional when
  // it names no space for `role_id`, and otherwise the space. The caller can thus tell a failed
  // read from a role without a space.
  Result<std::optional<spaces::DemoRoleSpace>> RoleSpace(const ContextPtr& ctx,
                                                         const std::string& role_id) override {
    auto document = actions_->DemoDocument(ctx);
    if (!document) return Fail(document.error());
    auto [space, found] = document->SpaceOf(role_id);
    if (!found) return std::optional<spaces::DemoRoleSpace>();
    return spaces::DemoRoleSpace{.url = space.url, .token = space.token};
  }

 private:
  const std::shared_ptr<daemon::Actions> actions_;
};

}  // namespace

std::unique_ptr<Core> Core::Build(CoreOptions o) {
  auto c = std::make_unique<Core>();
  c->user_agent = "tarnbrook-desktop/" + o.version;
  c->conn =
      daemon::NewConn(o.daemon_addr.empty() ? kInstalledService : o.daemon_addr, c->user_agent);
  log::Debug("start: the service connection");
  std::tie(c->token, c->cancel) = Context::WithCancel(Context::Background());

  c->feed = std::make_shared<daemon::Feed>(c->conn, o.relay);
  c->updates = std::make_shared<daemon::Updates>(c->conn, o.relay);
  c->feed->PassEventsTo(
      [updates = c->updates](const daemonpb::SystemEvent& e) { updates->Fold(&e); });
  log::Debug("start: the status feed and the update state");

  // A missing folder does not stop the start. `program_folder` stays "", the preferences and the
  // remembered spaces are then opened with an empty path, and the widgets are left out.
  if (auto folder = files::ProgramFolder()) {
    c->program_folder = *folder;
  } else {
    log::Warn("nothing will be saved: find the configuration folder: {}", folder.error().Text());
  }
  const std::string& folder = c->program_folder;
  c->preferences = prefs::Open({folder.empty() ? "" : prefs::PathIn(folder), o.window,
                                [](std::string_view code) { return locales::Has(code); }});
  log::Debug("start: the preferences");

  daemon::ActionsConfig actions_config;
  actions_config.username = g_get_user_name();
  actions_config.open_url = [browser = o.browser](const std::string& url) {
    return browser->Open(url);
  };
  actions_config.emails = std::make_shared<daemon::StateFileEmails>(folder);
  actions_config.microsoft = o.microsoft;
  // One preferences store serves both as the sign-ins and as the demo's store, so it has to be
  // opened before the actions are made.
  actions_config.sign_ins = c->preferences;
  actions_config.demo = c->preferences;
  actions_config.demo_notices = o.demo_notices;
  c->actions = daemon::NewActions(c->conn, o.relay, std::move(actions_config));
  log::Debug("start: the connection actions");

  c->inbox = std::make_shared<links::Inbox>(o.link_notice);

  c->portal = std::make_shared<spaces::Client>(o.rules, o.version);
  // The portal's callback does not keep the preferences alive: it locks the pointer at each call
  // and gives an empty string once the store is gone. Units are read at the call, so a change
  // needs no new callback.
  std::weak_ptr<prefs::Store> weak_store = c->preferences;
  c->portal->SetUnits([weak_store] {
    auto s = weak_store.lock();
    return s ? units::Header(s->Units()) : std::string();
  });
  // Only the stored choice is known here, so the computer's languages are passed as an empty list.
  // The hook made in RegisterSettings later writes to this same cell, and the portal's callback
  // reads the new code at its next call.
  c->language =
      std::make_shared<LanguageCell>(locales::Resolve(c->preferences->Get().language, {}));
  c->portal->SetLanguage([language = c->language] { return language->Get(); });

  // When either condition fails, `reloader` and `keeper` stay null, so code that uses them has to
  // check first, as the language hook and Stop do.
  if (o.widgets && !folder.empty()) {
    const std::string dir = spacewidgets::DirIn(folder);
    log::Info("desktop widgets: kept in {}", dir);
    c->reloader = spacewidgets::NewReloader({.run = spacewidgets::ReloadWidgets});
    c->keeper = spacewidgets::NewKeeper(
        spacewidgets::NewStore(dir),
        [reloader = c->reloader](bool urgent) { reloader->Request(urgent); });
    c->keeper->SetLanguage(c->language->Get());
    log::Debug("start: the widget keeper");
  }

  c->remembered = spaces::OpenStore(folder.empty() ? "" : spaces::PathIn(folder), o.window);
  // The inbox is made before the remembered spaces are opened, so it gets its lookup only now.
  c->inbox->SetKnown([remembered = c->remembered](const std::string& profile,
                                                  const std::string& host,
                                                  const std::string& slug) {
    return remembered->Has(profile, spaces::Address{host, slug});
  });
  c->tokens = std::make_shared<spaces::Tokens>(std::make_shared<spaces::Keyring>());

  // The spaces draw on the feed, the actions, the portal, the store, the tokens and the keeper, so
  // they are built after all of these.
  spaces::SpacesConfig spaces_config;
  spaces_config.widgets = c->keeper;
  spaces_config.client = c->portal;
  spaces_config.rules = o.rules;
  spaces_config.store = c->remembered;
  spaces_config.tokens = c->tokens;
  spaces_config.connections = spaces::NewConnections(c->feed, c->actions);
  spaces_config.demo = std::make_shared<ActionsDemo>(c->actions);
  spaces_config.browser = [browser = o.browser](const std::string& url) {
    return browser->Open(url);
  };
  c->spaces = std::make_shared<spaces::Spaces>(std::move(spaces_config));
  c->refresh = std::make_shared<spaces::WidgetRefresh>(c->spaces);
  c->forget_profile = spaces::ForgetProfileOf(c->spaces);
  log::Debug("start: the spaces");

  c->services = std::make_shared<shell::Services>();
  // Connection and Profiles share the one `forget_profile`, so both forget a profile through the
  // same spaces.
  services::Register(*c->services,
                     std::make_shared<services::Connection>(services::Connection::Config{
                         c->feed, c->actions, o.copy_text, c->forget_profile}),
                     std::make_shared<services::Demo>(c->actions),
                     std::make_shared<services::Profiles>(
                         services::Profiles::Config{c->actions, c->inbox, c->forget_profile}),
                     std::make_shared<services::Updates>(c->updates, o.browser));
  spaces::Register(*c->services, c->spaces);
  c->browser_ = o.browser;
  c->version_ = o.version;
  return c;
}

void Core::RegisterSettings(std::shared_ptr<shell::LoginItem> login_item,
                            std::function<void(const std::string& code)> on_language) {
  // Page calls run side by side on the workers: a language applied after a
  // newer one would leave the tray item and the widgets in it. Applications
  // run one at a time, and one that is no longer the newest is dropped.
  struct Order {
    std::mutex mu;  // guards latest
    std::uint64_t latest = 0;
    std::mutex applying;  // held while one language is applied; nothing applied calls back
  };
  // The order is held by a shared pointer so that copies of the hook count on one counter.
  auto hook = [language = language, keeper = keeper, on_language = std::move(on_language),
               order = std::make_shared<Order>()](const std::string& code) {
    std::uint64_t mine;
    {
      std::lock_guard lock(order->mu);
      // The number and the cell change under one lock, so the cell holds the language of the
      // highest number. If "pl" takes 1 and "en" takes 2 before "pl" is applied, "pl" finds
      // `latest` at 2 and returns. If "pl" had already passed that check, "en" waits on `applying`
      // and is applied after it. Either way "en" stays.
      mine = ++order->latest;
      language->Set(code);
    }
    std::lock_guard applying(order->applying);
    {
      // `mu` is let go before the language is applied, so a newer call can take its number
      // meanwhile.
      std::lock_guard lock(order->mu);
      if (mine != order->latest) return;
    }
    if (on_language) on_language(code);
    if (keeper) keeper->SetLanguage(code);
  };
  services::Register(*services,
                     std::make_shared<services::About>(browser_, std::string(settings::kWebHost)),
                     std::make_shared<services::Computer>(std::move(login_item)),
                     std::make_shared<services::Preferences>(preferences, std::move(hook)));

  // Trailing slashes are cut, so "host//" becomes "host". The empty check comes first because
  // back() on an empty string is undefined.
  std::string downloads = releasenotes::ServerAddress();
  while (!downloads.empty() && downloads.back() == '/') downloads.pop_back();
  auto notes = std::make_shared<releasenotes::Client>(downloads, std::string(releasenotes::kApp),
                                                      user_agent);
  services::Register(
      *services, std::make_shared<services::ReleaseNotes>(
                     notes, browser_, releasenotes::UpdatedOf(*preferences, version_), downloads));
  log::Debug("start: the services are registered");
}

void Core::Start() {
  // The feeds end with the program's token, as every other task does.
  feed->Start(token);
  updates->Start(token);
  // The thread bodies take no stop token, so a jthread's own stop request does not reach them.
  // They end through `token`, which is why Stop has to run before the Core is destroyed.
  demo_hours_ = std::jthread([actions = actions, ctx = token] {
    threads::Name("tb-demohours");
    actions->KeepDemoHours(ctx);
  });
  widget_refresh_ = std::jthread([refresh = refresh, ctx = token] {
    threads::Name("tb-widgets");
    refresh->Run(ctx);
  });
}

void Core::Stop() {
  cancel();
  // Before the tasks that may wait on an attempt are joined.
  actions->Close();
  // A thread that was never started is not joinable, and joining it would throw.
  if (demo_hours_.joinable()) demo_hours_.join();
  if (widget_refresh_.joinable()) widget_refresh_.join();
  feed->Stop();
  updates->Stop();
  log::Debug("stop: the status feed and the update state");
  // A failed close is only logged, and the shutdown goes on.
  if (auto r = conn->Close(); !r) {
    log::Debug("close the connection to the service: {}", r.error().Text());
  }
  log::Debug("stop: the service connection is closed");
  // Comes after the refresher is joined, because its spaces hold the keeper, which asks for
  // reloads. The wait is bounded by kExitWait.
  if (reloader && !reloader->Close(spacewidgets::kExitWait)) {
    log::Debug("stop: the last widget reload did not end in time");
  }
}

}  // namespace tb::app

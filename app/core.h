// The program's long-lived objects that need no toolkit: the service
// connection with its feeds, the preferences, the connection actions, the
// link inbox, the spaces with their client and stores, and the bound services
// the page calls. The program builds them under its window shell; the test
// host builds the very same ones behind loopback HTTP.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/events/events.h"
#include "internal/daemon/actions.h"
#include "internal/daemon/books.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/feed.h"
#include "internal/daemon/updates.h"
#include "internal/links/inbox.h"
#include "internal/prefs/prefs.h"
#include "internal/signin/signin.h"
#include "internal/spaces/address.h"
#include "internal/spaces/portal.h"
#include "internal/spaces/refresh.h"
#include "internal/spaces/service.h"
#include "internal/spaces/store.h"
#include "internal/spaces/tokens.h"
#include "internal/spacewidgets/keeper.h"
#include "internal/spacewidgets/reloader.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::app {

inline constexpr std::string_view kInstalledService = "unix:///var/run/tarnbrook.sock";

// The language resolved for the program's own faces and sent to the portals;
// written by the language hook while portal requests read it.
class LanguageCell {
 public:
  explicit LanguageCell(std::string code)
      : code_(std::make_shared<const std::string>(std::move(code))) {}
  std::string Get() const { return *code_.load(); }
  void Set(std::string code) { code_.store(std::make_shared<const std::string>(std::move(code))); }

 private:
  std::atomic<std::shared_ptr<const std::string>> code_;
};

struct CoreOptions {
  std::string daemon_addr;  // "": the installed service
  std::string version;      // the program's own
  spaces::Rules rules;
  // Straight to the window: the preferences and the remembered spaces.
  std::shared_ptr<events::Emitter> window;
  // The connection control's events (the program's relay, which passes them
  // on to the window).
  std::shared_ptr<events::Emitter> relay;
  std::shared_ptr<shell::Browser> browser;
  // Puts a text on the clipboard; whether it did.
  std::function<bool(const std::string&)> copy_text;
  // The link inbox's notice, for every program link received.
  std::function<void()> link_notice;
  std::shared_ptr<signin::TokenSource> microsoft;
  std::shared_ptr<daemon::DemoNotices> demo_notices;
  // Whether the widgets folder is kept: only where the widget program is.
  bool widgets = false;
};

struct Core {
  // The program's configuration folder, found once at start; "" when neither
  // the environment nor the user database names one (nothing is then saved).
  std::string program_folder;
  std::string user_agent;
  std::shared_ptr<daemon::Conn> conn;
  ContextPtr token;  // cancelled by Stop; the background tasks run until then
  CancelFn cancel;
  std::shared_ptr<daemon::Feed> feed;
  std::shared_ptr<daemon::Updates> updates;
  std::shared_ptr<prefs::Store> preferences;
  std::shared_ptr<daemon::Actions> actions;
  std::shared_ptr<links::Inbox> inbox;
  std::shared_ptr<spaces::Client> portal;
  std::shared_ptr<LanguageCell> language;
  std::shared_ptr<spacewidgets::Reloader> reloader;  // none without widgets
  std::shared_ptr<spacewidgets::Keeper> keeper;      // none without widgets
  std::shared_ptr<spaces::Store> remembered;
  std::shared_ptr<spaces::Tokens> tokens;
  std::shared_ptr<spaces::Spaces> spaces;
  std::shared_ptr<spaces::WidgetRefresh> refresh;
  std::function<void(const std::string& profile_id)> forget_profile;
  std::shared_ptr<shell::Services> services;

  // Builds everything up to the connection, profile, demo and spaces
  // services, registered in that order; nothing is started and nothing
  // reaches the service or a portal yet.
  static std::unique_ptr<Core> Build(CoreOptions options);

  // Registers the updates, computer, preferences, about, release-notes and
  // licences services. `on_language` runs after the core has taken a newly
  // resolved language itself.
  void RegisterSettings(std::shared_ptr<shell::LoginItem> login_item,
                        std::function<void(const std::string& code)> on_language);

  // Once the application has started: the feeds, the demo-hours keeper and
  // the widget refresher.
  void Start();
  // After the loop: the background tasks and the feeds end, the connection
  // to the service closes, the last widget reload is sent.
  void Stop();

 private:
  std::shared_ptr<shell::Browser> browser_;
  std::string version_;
  std::jthread demo_hours_, widget_refresh_;
};

}  // namespace tb::app

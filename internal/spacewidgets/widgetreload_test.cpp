// Runs on a session bus of its own (OWN_BUS), so only its own reloads count.
#include "internal/spacewidgets/widgetreload.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/testing/testing.h"
#include "internal/spacewidgets/reloader.h"
#include "settings/settings.h"

namespace tb::spacewidgets {
namespace {

// A connection of its own, as the widget program would have, counting the
// reload signals it receives.
class Listener {
 public:
  Listener() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_free(address);
    }
    if (bus_ == nullptr) {
      error_ = err != nullptr ? err->message : "no session bus";
      g_clear_error(&err);
      return;
    }
    std::string interface = std::string(settings::kAppId) + ".Widgets";
    std::string path = "/" + std::string(settings::kAppId) + "/Widgets";
    for (char& c : path) {
      if (c == '.') c = '/';
    }
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, interface.c_str(), "ReloadAllTimelines", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer self) { ++static_cast<Listener*>(self)->received_; },
        this, nullptr);
    // The match rule is in place once a call made after it has its answer.
    GVariant* id = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id != nullptr) g_variant_unref(id);
  }
  ~Listener() {
    if (bus_ != nullptr) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const std::string& error() const { return error_; }

  // Dispatches until `count` signals arrived, or a generous guard passed.
  int WaitFor(int count) {
    bool expired = false;
    GSource* guard = g_timeout_source_new_seconds(20);
    g_source_set_callback(
        guard,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard, context_);
    while (received_ < count && !expired) g_main_context_iteration(context_, TRUE);
    g_source_destroy(guard);
    g_source_unref(guard);
    return received_;
  }

 private:
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::string error_;
  int received_ = 0;
};

TEST(WidgetReloadTest, NamesFollowTheApplicationIdentifier) {
  EXPECT_EQ(ReloadInterface(), std::string(settings::kAppId) + ".Widgets");
  EXPECT_TRUE(g_dbus_is_interface_name(ReloadInterface().c_str()));
  EXPECT_TRUE(g_variant_is_object_path(ReloadPath().c_str()));
  EXPECT_TRUE(ReloadPath().ends_with("/Widgets"));
}

TEST(WidgetReloadTest, TheWidgetProgramHearsTheReload) {
  Listener listener;
  ASSERT_EQ(listener.error(), "");
  tarnbrook_reload_widgets();
  EXPECT_EQ(listener.WaitFor(1), 1);
}

TEST(WidgetReloadTest, TheLastReloadAtExitIsSent) {
  Listener listener;
  ASSERT_EQ(listener.error(), "");
  auto reloader = NewReloader({.run = ReloadWidgets});
  reloader->Request(false);
  reloader->Request(false);  // trailing, due in a minute
  ASSERT_TRUE(reloader->Close(kExitWait));
  reloader.reset();
  EXPECT_EQ(listener.WaitFor(2), 2);
}

// A bus that takes the connection but never answers, as a stuck bus daemon
// would: the reload ends once its context does, so the program's exit does
// not wait on it. In a process of its own, whose session bus is this one.
void ReloadOnASilentBus() {
  alarm(20);  // a reload that does not end fails the test instead of hanging it
  {
    testing::TempDir dir;
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir / "bus";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0) {
      std::exit(2);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
    ReloadWidgets(ctx);
    close(listener);
  }
  std::fputs("the reload ended\n", stderr);
  std::exit(0);
}

TEST(WidgetReloadDeathTest, ACancelledReloadEndsOnABusThatNeverAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReloadOnASilentBus(), ::testing::ExitedWithCode(0), "the reload ended");
}

}  // namespace
}  // namespace tb::spacewidgets

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"

namespace tb::gtk {
namespace {

std::string UniqueId() {
  static int n = 0;
  return fmt::format("app.tarnbrook.test.p{}.n{}", getpid(), ++n);
}

// Ends a run that a broken test would leave hanging.
void Watchdog(Shell& shell) {
  g_timeout_add_seconds(
      60,
      [](gpointer p) -> gboolean {
        ADD_FAILURE() << "the test did not finish in time";
        static_cast<Shell*>(p)->Quit();
        return G_SOURCE_REMOVE;
      },
      &shell);
}

TEST(Shell, RunsPostedWorkInOrder) {
  std::vector<int> order;
  std::unique_ptr<Shell> shell;
  std::thread worker;
  int started = 0;
  AppHooks hooks;
  hooks.started = [&] {
    ++started;
    shell->Post([&] { order.push_back(1); });
    worker = std::thread([&] {
      for (int i = 2; i <= 50; ++i) shell->Post([&order, i] { order.push_back(i); });
      // Posted after the work above, so it runs after it.
      shell->Quit();
    });
  };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  worker.join();
  EXPECT_EQ(started, 1);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i + 1);
}

// A long batch of posted work (a flood of answers to a window process that
// has gone) frees each task and its room in the queue as it runs, so a task
// at its end that trims the heap finds the memory of the rest already free.
TEST(Shell, ABatchOfPostedWorkFreesWhatHasRunBeforeItsLastTask) {
  constexpr int kTasks = 100000;
  std::size_t before = 0, at_last = 0;
  std::unique_ptr<Shell> shell;
  AppHooks hooks;
  hooks.started = [&] {
    before = mallinfo2().uordblks;
    // Posted from the UI thread before the loop runs again: one batch.
    for (int i = 0; i < kTasks; ++i) {
      shell->Post([held = std::string(100, 'x')] { EXPECT_EQ(held.size(), 100u); });
    }
    shell->Post([&] {
      at_last = mallinfo2().uordblks;
      shell->Quit();
    });
  };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  ASSERT_GT(at_last, 0u);
  // The batch held 100,000 tasks (over 15 MiB with their texts); at its last
  // task a few of them may be left.
  EXPECT_LT(at_last, before + (256u << 10))
      << "before " << before << ", at the last task " << at_last;
}

// Work posted for later runs on the UI thread once its delay has passed;
// what is still waiting when the loop ends is dropped unrun, and freed with
// the shell.
TEST(Shell, WorkPostedForLaterRunsOnTheUiThreadOrGoesWithTheShell) {
  std::vector<int> order;
  std::unique_ptr<Shell> shell;
  std::thread worker;
  bool on_ui = true;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  AppHooks hooks;
  hooks.started = [&] {
    worker = std::thread([&, held = std::move(held)]() mutable {
      shell->PostAfter(std::chrono::milliseconds(30), [&] {
        on_ui = on_ui && shell->OnUiThread();
        order.push_back(2);
        shell->Quit();
      });
      shell->PostAfter(std::chrono::milliseconds(0), [&] {
        on_ui = on_ui && shell->OnUiThread();
        order.push_back(1);
      });
      shell->PostAfter(std::chrono::hours(1), [&, held = std::move(held)] { order.push_back(3); });
    });
  };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_ui);
  EXPECT_FALSE(watch.expired());
  shell->PostAfter(std::chrono::milliseconds(0), [&] { order.push_back(4); });
  shell.reset();
  EXPECT_TRUE(watch.expired()) << "work still waiting outlived the shell";
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Shell, ShutdownRunsOnceBeforeTheWindowsClose) {
  std::unique_ptr<Shell> shell;
  std::thread worker;
  std::vector<std::string> events;
  GtkWidget* window = nullptr;
  AppHooks hooks;
  hooks.started = [&] {
    worker = std::thread([&] {
      shell->Quit();
      shell->Quit();  // the loop may be over: no harm, no wait
    });
  };
  hooks.shutdown = [&] {
    events.push_back(window != nullptr && gtk_widget_get_visible(window) ? "shutdown, window open"
                                                                         : "shutdown, no window");
  };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  window = gtk_application_window_new(shell->Native());
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<std::vector<std::string>*>(p)->push_back("window closed");
                   }),
                   &events);
  gtk_widget_show(window);
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  worker.join();
  EXPECT_EQ(events, (std::vector<std::string>{"shutdown, window open", "window closed"}));
}

TEST(Shell, SignalsAskWhetherToQuit) {
  std::unique_ptr<Shell> shell;
  int asked = 0, shutdowns = 0;
  AppHooks hooks;
  hooks.started = [&] { raise(SIGTERM); };
  hooks.should_quit = [&] {
    // The first signal is refused and the program goes on; the second ends it.
    if (++asked == 1) {
      shell->Post([] { raise(SIGINT); });
      return false;
    }
    return true;
  };
  hooks.shutdown = [&] { ++shutdowns; };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(shutdowns, 1);
}

// A signal that comes before the loop runs, while the program still builds
// itself, is caught and asked about once the loop runs, as a later one is.
TEST(Shell, ASignalBeforeTheLoopEndsTheRunOnceItRuns) {
  int asked = 0, shutdowns = 0;
  AppHooks hooks;
  hooks.should_quit = [&] {
    ++asked;
    return true;
  };
  hooks.shutdown = [&] { ++shutdowns; };
  auto shell = std::move(Shell::Create(UniqueId(), hooks).value());
  raise(SIGTERM);
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shutdowns, 1);
}

TEST(Shell, FatalErrorsEndTheRunWithOne) {
  std::unique_ptr<Shell> shell;
  std::vector<std::string> seen;
  AppHooks hooks;
  hooks.started = [&] {
    shell->Report(Error("a passing trouble"), false);
    shell->Report(Error("the end"), true);
  };
  hooks.error = [&](const Error& e, bool fatal) {
    seen.push_back(fmt::format("{} {}", fatal ? "fatal" : "error", e.Text()));
  };
  hooks.shutdown = [&] { seen.push_back("shutdown"); };
  shell = std::move(Shell::Create(UniqueId(), hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 1);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"error a passing trouble", "fatal the end", "shutdown"}));
}

TEST(Shell, ASecondLaunchHandsItsArgumentsOverAndEndsWithZero) {
  const char* helper = std::getenv("TB_SECOND_LAUNCH");
  ASSERT_NE(helper, nullptr) << "TB_SECOND_LAUNCH names the second-launch program";
  const std::string id = UniqueId();
  std::unique_ptr<Shell> shell;
  std::vector<shell::SecondLaunch> launches;
  int helper_status = -1;
  AppHooks hooks;
  hooks.started = [&] {
    GError* err = nullptr;
    // Options of the program itself must arrive untouched, whatever their form.
    // A launcher hands the new process a startup token to pass on.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_setenv(launcher, "DESKTOP_STARTUP_ID", "tb-test_TIME42", TRUE);
    GSubprocess* proc = g_subprocess_launcher_spawn(
        launcher, &err, helper, id.c_str(), "--link=tarnbrook://open-space?x=1", "-h", "--help",
        "two words", "tarnbrook://add-profile", nullptr);
    g_object_unref(launcher);
    ASSERT_NE(proc, nullptr) << err->message;
    g_subprocess_wait_async(
        proc, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<std::pair<Shell*, int*>*>(data);
          GSubprocess* p = G_SUBPROCESS(source);
          g_subprocess_wait_finish(p, result, nullptr);
          *self->second = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -2;
          g_object_unref(p);
          self->first->Quit();
        },
        new std::pair<Shell*, int*>(shell.get(), &helper_status));
  };
  hooks.second_launch = [&](shell::SecondLaunch launch) { launches.push_back(std::move(launch)); };
  shell = std::move(Shell::Create(id, hooks).value());
  ASSERT_FALSE(shell->Claim(0, nullptr).value().has_value());
  Watchdog(*shell);
  EXPECT_EQ(shell->Run(), 0);
  EXPECT_EQ(helper_status, 0);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args,
            (std::vector<std::string>{"--link=tarnbrook://open-space?x=1", "-h", "--help",
                                      "two words", "tarnbrook://add-profile"}));
  EXPECT_EQ(launches[0].activation_token, "tb-test_TIME42");
  char* cwd = g_get_current_dir();
  EXPECT_EQ(launches[0].folder, cwd);
  g_free(cwd);
}

// Something holds the program's name on the bus and answers the question a
// launch asks first (which actions it has), but takes no command line: the
// later launch says so through its error hook and still ends with 0.
TEST(Shell, ALaunchThatNothingHeardSaysSo) {
  const char* helper = std::getenv("TB_SECOND_LAUNCH");
  ASSERT_NE(helper, nullptr) << "TB_SECOND_LAUNCH names the second-launch program";
  const std::string id = UniqueId();
  std::string path = "/" + id;
  for (char& c : path) c = c == '.' ? '/' : c;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  ASSERT_NE(bus, nullptr) << err->message;
  GSimpleActionGroup* actions = g_simple_action_group_new();
  guint exported =
      g_dbus_connection_export_action_group(bus, path.c_str(), G_ACTION_GROUP(actions), &err);
  ASSERT_NE(exported, 0u) << err->message;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", id.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  ASSERT_NE(owned, nullptr) << err->message;
  g_variant_unref(owned);

  GSubprocess* proc = g_subprocess_new(G_SUBPROCESS_FLAGS_STDERR_PIPE, &err, helper, id.c_str(),
                                       "tarnbrook://add-profile", nullptr);
  ASSERT_NE(proc, nullptr) << err->message;
  // The helper's first question is answered from this thread's loop.
  auto out = Communicate(proc);
  ASSERT_TRUE(out);
  ASSERT_TRUE(g_subprocess_wait(proc, nullptr, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(proc));
  EXPECT_EQ(g_subprocess_get_exit_status(proc), 0) << out->err;
  EXPECT_NE(out->err.find("error: failed to notify first instance: "), std::string::npos)
      << out->err;
  g_object_unref(proc);
  g_dbus_connection_unexport_action_group(bus, exported);
  g_object_unref(actions);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tb::gtk

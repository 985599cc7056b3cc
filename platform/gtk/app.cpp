#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>

#include "base/log/log.h"
#include "platform/gtk/gtk.h"

namespace tb::gtk {

namespace {

// What GLib prints while a launch hands its command line over; main thread
// only, during Claim.
std::string* printed = nullptr;

// A display that is there has once refused a program started on a busy
// machine, with no word from the server, and taken the next one a moment
// later: it is asked again for about a second before the program gives up.
bool OpenDisplay() {
  if (gtk_init_check(nullptr, nullptr)) return true;
  if (g_getenv("DISPLAY") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr) return false;
  constexpr int kTries = 10;
  for (int tries = 2; tries <= kTries + 1; ++tries) {
    g_usleep(100 * 1000);
    if (gtk_init_check(nullptr, nullptr)) {
      log::Warn("the display opened at try {}", tries);
      return true;
    }
  }
  return false;
}

}  // namespace

const Error& ForwardingFailed() {
  static const Error kFailed = Error::Fixed("failed to notify first instance");
  return kFailed;
}

Result<std::unique_ptr<Shell>> Shell::Create(std::string id, AppHooks hooks,
                                             std::string program_name, bool unique) {
  if (!g_application_id_is_valid(id.c_str())) {
    return Fail(fmt::format("the application identifier {} is not valid", id));
  }
  // Before the first window exists, which takes its class from it.
  if (!program_name.empty()) g_set_prgname(program_name.c_str());
  std::unique_ptr<Shell> shell(new Shell(std::move(id), std::move(hooks), unique));
  if (!OpenDisplay()) return Fail("open the display: none can be opened");
  return shell;
}

Shell::Shell(std::string id, AppHooks hooks, bool unique)
    : id_(std::move(id)),
      hooks_(std::move(hooks)),
      unique_(unique),
      ui_thread_(std::this_thread::get_id()) {
  // Caught from the start, not from the loop's: a signal that comes while
  // the program builds itself waits for the loop, which then ends the
  // program the way it ends it for a signal that comes later.
  sigint_ = g_unix_signal_add(SIGINT, reinterpret_cast<GSourceFunc>(OnSignal), this);
  sigterm_ = g_unix_signal_add(SIGTERM, reinterpret_cast<GSourceFunc>(OnSignal), this);
  app_ = gtk_application_new(id_.c_str(), GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                            (unique ? G_APPLICATION_DEFAULT_FLAGS
                                                                    : G_APPLICATION_NON_UNIQUE)));
  // Lets the session manager ask us before the session ends.
  if (unique) g_object_set(app_, "register-session", TRUE, nullptr);
  g_signal_connect(app_, "command-line", G_CALLBACK(OnCommandLine), this);
  g_signal_connect(app_, "query-end", G_CALLBACK(OnQueryEnd), this);
}

Shell::~Shell() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }
  dropped.clear();
  if (scheduled_) g_source_remove(idle_);
  std::set<unsigned> timers;
  {
    std::lock_guard lock(mu_);
    timers.swap(timers_);
  }
  // Their work goes with them.
  for (unsigned id : timers) g_source_remove(id);
  if (sigint_ != 0) g_source_remove(sigint_);
  if (sigterm_ != 0) g_source_remove(sigterm_);
  g_object_unref(app_);
}

Result<std::optional<int>> Shell::Claim(int argc, char** argv) {
  constexpr std::string_view kGuard = "failed to initialize single instance manager";
  GError* err = nullptr;
  // A GApplication that reaches no session bus runs unique to nothing, and
  // a second launch would run beside this one on the same configuration
  // folder. The bus is reached here first, for the reason it cannot be;
  // GApplication then finds the same connection, unless it has gone since.
  if (unique_) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) {
      Error cause(fmt::format("no session bus: {}", err->message));
      g_error_free(err);
      return Fail(kGuard, cause);
    }
    g_object_unref(bus);
  }
  if (!g_application_register(G_APPLICATION(app_), nullptr, &err)) {
    Error cause(err->message);
    g_error_free(err);
    return Fail(kGuard, cause);
  }
  if (unique_ && g_application_get_dbus_connection(G_APPLICATION(app_)) == nullptr) {
    return Fail(kGuard, Error("no session bus"));
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return std::nullopt;
  // The instance that holds the name gets this command line over the bus and
  // answers 0. When the bus call fails GLib prints why and gives 1, which
  // would be the only trace of a launch the user made that nothing heard.
  std::string said;
  printed = &said;
  GPrintFunc old = g_set_printerr_handler([](const gchar* text) {
    if (printed != nullptr) *printed += text;
  });
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  g_set_printerr_handler(old);
  printed = nullptr;
  if (status == 0) return 0;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (hooks_.error) {
    hooks_.error(Error::WithCause(fmt::format("{}: {}", ForwardingFailed().Text(),
                                              said.empty() ? "no answer" : said),
                                  ForwardingFailed()),
                 false);
  }
  return 0;
}

int Shell::OnCommandLine(GtkApplication* app, void* cmdline, Shell* self) {
  auto* cl = static_cast<GApplicationCommandLine*>(cmdline);
  if (!g_application_command_line_get_is_remote(cl)) {
    // Our own launch: the program read its arguments itself.
    if (!self->started_) {
      self->started_ = true;
      g_application_hold(G_APPLICATION(app));
      self->Post([self] {
        if (self->hooks_.started && !self->quitting_) self->hooks_.started();
      });
    }
    return 0;
  }
  shell::SecondLaunch launch;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(cl)) launch.folder = cwd;
  if (GVariant* data = g_application_command_line_get_platform_data(cl)) {
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
      const gchar* token = nullptr;
      if (g_variant_lookup(data, key, "&s", &token) && token != nullptr && *token != '\0') {
        launch.activation_token = token;
        break;
      }
    }
    g_variant_unref(data);
  }
  if (self->hooks_.second_launch && !self->quitting_) self->hooks_.second_launch(std::move(launch));
  return 0;
}

int Shell::OnSignal(void* data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->hooks_.should_quit || self->hooks_.should_quit()) self->QuitOnUi();
  return G_SOURCE_CONTINUE;
}

void Shell::OnQueryEnd(GtkApplication*, Shell* self) {
  if (!self->hooks_.should_quit || self->hooks_.should_quit()) self->QuitOnUi();
}

int Shell::Run() {
  // The program has read its own arguments; GApplication sees only its name.
  std::string name = g_get_prgname() != nullptr ? g_get_prgname() : id_;
  char* argv[] = {name.data(), nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, argv);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();
  return fatal_ ? 1 : status;
}

void Shell::QuitOnUi() {
  if (quitting_) return;
  quitting_ = true;
  if (hooks_.shutdown) hooks_.shutdown();
  GList* windows = g_list_copy(gtk_application_get_windows(app_));
  for (GList* w = windows; w != nullptr; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
  g_list_free(windows);
  if (started_) g_application_release(G_APPLICATION(app_));
  g_application_quit(G_APPLICATION(app_));
}

void Shell::Quit() {
  if (OnUiThread()) {
    QuitOnUi();
    return;
  }
  Post([this] { QuitOnUi(); });
}

void Shell::Report(const Error& err, bool fatal) {
  Post([this, err, fatal] {
    if (hooks_.error) hooks_.error(err, fatal);
    if (fatal) {
      fatal_ = true;
      QuitOnUi();
    }
  });
}

void Shell::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return;  // `fn` is dropped
  queue_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  idle_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->Drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Shell::PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  struct Timer {
    Shell* shell;
    unsigned id;
    std::function<void()> fn;
  };
  std::lock_guard lock(mu_);
  if (stopped_) return;  // `fn` is dropped
  auto* timer = new Timer{this, 0, std::move(fn)};
  // The lock keeps the timer from firing before its id is known.
  timer->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT)),
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        bool stopped;
        {
          std::lock_guard lock(timer->shell->mu_);
          timer->shell->timers_.erase(timer->id);
          stopped = timer->shell->stopped_;
        }
        if (!stopped) timer->fn();
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  timers_.insert(timer->id);
}

void Shell::Drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  // Each task and the queue's room for it go as it has run: a long batch
  // (a flood of answers) would otherwise hold its memory to the batch's end,
  // past a trim that one of its tasks asks for.
  while (!batch.empty()) {
    std::function<void()> fn = std::move(batch.front());
    batch.pop_front();
    fn();
  }
}

bool Shell::OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

}  // namespace tb::gtk

/*
 * Shows the configured widgets as undecorated desktop windows and keeps them up to date. RunHost
 * finds the folder of instance files, and Host::Start opens a Window for each one that can be
 * read. Window::Refresh reads the store, renders to a surface that the draw handler paints, and
 * sets a timer for the next moment the widget changes. A D-Bus signal sent by SendReload, or a
 * change of the desktop's theme, refreshes all windows early. Timers, signals and input are
 * handled on the one GTK main loop.
 */
#include "widgets/program/host.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "settings/settings.h"
#include "widgets/kit/folder.h"

namespace tbw {

std::string ReloadInterface() { return std::string(tb::settings::kAppId) + ".Widgets"; }

// D-Bus object paths are separated by slashes and may not contain dots, so an id like a.b becomes
// /a/b/Widgets. Start and SendReload both build path and interface from these two functions, which
// keeps sender and listener in step.
std::string ReloadPath() {
  std::string path = "/" + std::string(tb::settings::kAppId);
  std::replace(path.begin(), path.end(), '.', '/');
  return path + "/Widgets";
}

bool Openable(const std::string& link) {
  constexpr std::string_view kLink = "tarnbrook://widget-space";
  return link == kLink || link.starts_with(std::string(kLink) + "?");
}

std::string HostFolderBeside(const std::string& program_folder) {
  // For /a/b this gives /a/tarnbrook-widgets. The folder has to come without a trailing slash,
  // since parent_path of /a/b/ is /a/b and the result would then lie inside it.
  return (std::filesystem::path(program_folder).parent_path() / "tarnbrook-widgets").string();
}

std::optional<Instance> DecodeInstance(const std::string& file, std::string_view bytes) {
  // With exceptions turned off a syntax error gives a discarded value, which is not an object, so
  // the next line covers both broken and unsuitable JSON.
  const auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Instance in;
  in.file = file;
  auto word = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    // A value of another type counts as missing, so a numeric family falls back to medium just
    // like an absent one.
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto kind = KindOfWord(word("kind").value_or(""));
  if (!kind) return std::nullopt;
  in.request.kind = *kind;
  in.request.size = SizeOfFamily(word("family").value_or("medium"));
  in.request.space = word("space");
  // A missing look keeps the default, but an unknown one rejects the whole file. The same goes for
  // the scheme, whose absence leaves the widget following the desktop.
  if (auto look = word("look")) {
    auto l = LookOfWord(*look);
    if (!l) return std::nullopt;
    in.request.look = *l;
  }
  if (auto scheme = word("scheme")) {
    if (*scheme != "light" && *scheme != "dark") return std::nullopt;
    in.dark = *scheme == "dark";
  }
  for (auto [name, into] : {std::pair{"x", &in.x}, std::pair{"y", &in.y}}) {
    auto it = j.find(name);
    // A position that is fractional or out of range is dropped without rejecting the widget. It is
    // read as long long so that the range is checked before the value is narrowed to int.
    if (it != j.end() && it->is_number_integer()) {
      const auto v = it->get<long long>();
      if (v > -100000 && v < 100000) *into = static_cast<int>(v);
    }
  }
  return in;
}

// Optional fields are written only when set, so that reading the file back leaves them unset. The
// scheme comes from in.dark, the user's own choice, and not from request.dark, which Refresh
// overwrites with the resolved appearance.
std::string EncodeInstance(const Instance& in) {
  nlohmann::json j;
  j["kind"] = KindWord(in.request.kind);
  j["family"] = SizeWord(in.request.size);
  if (in.request.space) j["space"] = *in.request.space;
  j["look"] = LookWord(in.request.look);
  if (in.dark) j["scheme"] = *in.dark ? "dark" : "light";
  if (in.x) j["x"] = *in.x;
  if (in.y) j["y"] = *in.y;
  return j.dump(2) + "\n";
}

std::vector<Instance> ReadInstances(const std::string& folder, std::ostream& err) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code a missing folder gives an empty loop instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".json") && name[0] != '.') names.push_back(name);
  }
  // Directory order is unspecified, so the names are sorted to open the windows in the same order
  // each time.
  std::sort(names.begin(), names.end());
  std::vector<Instance> out;
  for (const auto& name : names) {
    // The bound is 65536 bytes. A file that cannot be read or decoded is reported and passed over,
    // and the others still open.
    auto bytes = ReadBounded(folder + "/" + name, 64 << 10);
    auto in = bytes ? DecodeInstance(name, *bytes) : std::nullopt;
    if (!in) {
      err << "tarnbrook-widgets: skipping unreadable widget file " << name << "\n";
      continue;
    }
    out.push_back(std::move(*in));
  }
  return out;
}

// Replaces the file in one step: the bytes go to a temporary file in the same folder, which is
// then renamed over the target, so a reader finds either the old content or the new. The temporary
// name starts with a dot and lacks .json, so ReadInstances passes over one that is left behind. A
// folder that could not be created shows up as a failing mkstemp.
bool WriteInstance(const std::string& folder, const Instance& instance) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + instance.file;
  std::string tmp = folder + "/.write-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  const std::string bytes = EncodeInstance(instance);
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The call stands before && ok so that it runs even after a failed write; the same order on the
  // next line makes sure the descriptor is closed. Syncing before the rename puts the data on disk
  // before the name points to it.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

namespace {

// The desktop's appearance: a preference for dark, or a dark theme by name.
bool DesktopIsDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
               nullptr);
  const std::string name = theme ? theme : "";
  // g_object_get returns a copy of the string that the caller owns, hence the free once it is in a
  // std::string.
  g_free(theme);
  return prefer || name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

// One widget on the desktop. GTK handlers and the timer hold its raw address, so it has to stay
// where it is in memory; Host keeps it in a unique_ptr, and growing the list moves just the
// pointers.
struct Host::Window {
  Host* host = nullptr;
  Instance instance;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  Rendered rendered;
  guint timer = 0;
  // The open "Space" chooser and its list; both go with the window.
  GtkWidget* chooser = nullptr;
  GtkWidget* choices = nullptr;

  ~Window() {
    // A timer left running would call Refresh on a destroyed object.
    if (timer) g_source_remove(timer);
    // The chooser's handlers point at this window, so it goes first.
    if (chooser) gtk_widget_destroy(chooser);
    if (window) gtk_widget_destroy(window);
  }

  void Refresh() {
    const WidgetData data = WidgetData::Read(host->config_.store());
    const Time now = host->config_.clock();
    const double scale = gtk_widget_get_scale_factor(area);
    // An explicit scheme in the file wins; otherwise the desktop is asked again on each refresh,
    // which is how a theme change takes effect.
    instance.request.dark = instance.dark.value_or(DesktopIsDark());
    rendered = RenderWidget(instance.request, data, now, scale);
    gtk_window_set_title(GTK_WINDOW(window), TitleOf(data).c_str());
    atk_object_set_name(gtk_widget_get_accessible(area), SpokenOf(data, now).c_str());
    gtk_widget_queue_draw(area);
    ++host->refreshes_;
    // Nothing wakes the host between the dates at which the widget changes.
    const Timeline<Time> dates = WidgetDates(instance.request, data, now);
    // Takes the first entry after now, so it relies on the entries being in ascending order. With
    // now = 1000, reload_after = 1900 and entries 900, 1060 and 1120, next is 1060 and the timer
    // runs for 60000 ms.
    Time next = dates.reload_after;
    for (Time t : dates.entries) {
      if (t > now) {
        next = std::min(next, t);
        break;
      }
    }
    // Refresh also runs on reloads and after the chooser, when the earlier timer is still pending;
    // without this each call would add another.
    if (timer) g_source_remove(timer);
    // Rounding up keeps the timer from firing just before the date and rendering the old state
    // again: 12.3 ms becomes 13. A date already past gives 1 ms, and kReloadSeconds caps the wait.
    const double ms = std::clamp(std::ceil((next - now) * 1000), 1.0, kReloadSeconds * 1000);
    timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer self) -> gboolean {
          auto* w = static_cast<Window*>(self);
          // Cleared first, so that Refresh does not remove the source that is now running. That
          // one ends through the return value, after Refresh has stored the id of the new timer.
          w->timer = 0;
          w->Refresh();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // What the window shows, so that a window manager tells the widgets apart
  // from each other and from the program's own window.
  std::string TitleOf(const WidgetData& data) const {
    if (instance.request.kind == WidgetKind::kMySpaces) return data.text.MySpaces();
    const auto identity = IdentityFor(instance.request.space, data);
    return identity ? identity->name : data.text.tr("Space");
  }

  std::string SpokenOf(const WidgetData& data, Time now) const {
    if (instance.request.kind == WidgetKind::kMySpaces) return data.text.MySpaces();
    return data.face(IdentityFor(instance.request.space, data), now).spoken(instance.request.size);
  }

  // The chooser answers through its "response" signal on the host's own loop:
  // a nested loop (gtk_dialog_run) would hold off the quit that a SIGTERM at
  // logout asks for until the user answered.
  void Choose() {
    if (instance.request.kind != WidgetKind::kSpace) return;
    // A second right click brings the open chooser forward, so there is at most one per window.
    if (chooser) {
      gtk_window_present(GTK_WINDOW(chooser));
      return;
    }
    const WidgetData data = WidgetData::Read(host->config_.store());
    // Each language's words carry their own mnemonic.
    chooser = gtk_dialog_new_with_buttons(
        data.text.tr("Space").c_str(), GTK_WINDOW(window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        data.text.tr("_Cancel").c_str(), GTK_RESPONSE_CANCEL, data.text.tr("_OK").c_str(),
        GTK_RESPONSE_OK, nullptr);
    choices = gtk_combo_box_text_new();
    // The row with an empty id stands for no chosen space; Answer turns it back into an unset
    // option.
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choices), "", "\u2014");
    for (const auto& section : SuggestedEntities(data)) {
      for (const auto& e : section.items) {
        const std::string label = section.title + " \u00B7 " + e.name;
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choices), e.id.c_str(), label.c_str());
      }
    }
    // Fails when the stored space is no longer in the list, and the dash in row 0 is selected
    // instead. An unset space matches that row through its empty id.
    if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(choices),
                                     instance.request.space.value_or("").c_str())) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(choices), 0);
    }
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(chooser))), choices);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                       static_cast<Window*>(self)->Answer(response);
                     }),
                     this);
    // Runs however the chooser goes: through Answer, the destructor or its parent window. Clearing
    // the pointers lets Choose open a new one and keeps the destructor from destroying it twice.
    g_signal_connect(chooser, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* w = static_cast<Window*>(self);
                       w->chooser = nullptr;
                       w->choices = nullptr;
                     }),
                     this);
    gtk_widget_show_all(chooser);
  }

  // Every answer closes the chooser: OK, Cancel, Escape and the window
  // manager's close (which a dialog answers without destroying itself).
  void Answer(int response) {
    if (response == GTK_RESPONSE_OK) {
      const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(choices));
      if (id && *id) {
        // Copies the id out of the combo box, which is destroyed below.
        instance.request.space = id;
      } else {
        instance.request.space.reset();
      }
      WriteInstance(host->config_.folder, instance);
      Refresh();
    }
    // This emits the destroy signal, whose handler sets chooser and choices to null, so neither
    // may be used after it.
    gtk_widget_destroy(chooser);
  }

  void Open() {
    // A small list gets a medium window; the instance keeps its own size, so the file is not
    // altered.
    const Size s = points(instance.request.kind == WidgetKind::kMySpaces &&
                                  instance.request.size == WidgetSize::kSmall
                              ? WidgetSize::kMedium
                              : instance.request.size);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The title is set before the window is shown, as Refresh, which sets it again, runs only
    // after that.
    gtk_window_set_title(GTK_WINDOW(window),
                         TitleOf(WidgetData::Read(host->config_.store())).c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_below(GTK_WINDOW(window), TRUE);
    gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(s.width),
                                static_cast<int>(s.height));
    // A position counts only when both coordinates are given; otherwise the window manager places
    // the window.
    if (instance.x && instance.y) gtk_window_move(GTK_WINDOW(window), *instance.x, *instance.y);
    area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, static_cast<int>(s.width), static_cast<int>(s.height));
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(area, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       auto* w = static_cast<Window*>(self);
                       if (!w->rendered.surface) return FALSE;
                       cairo_set_source_surface(cr, w->rendered.surface.get(), 0, 0);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* w = static_cast<Window*>(self);
                       // GTK sends a double click as two plain presses plus an extra event of its
                       // own type. Ignoring that extra one keeps it from opening the link once
                       // more.
                       if (e->type != GDK_BUTTON_PRESS) return FALSE;
                       if (e->button == GDK_BUTTON_SECONDARY) {
                         w->Choose();
                         return TRUE;
                       }
                       const std::string link = LinkAt(w->rendered.root, e->x, e->y);
                       // The link comes from the rendered tree under the pointer, and only one
                       // that Openable accepts is passed on. A click elsewhere does nothing.
                       if (Openable(link)) w->host->config_.open(link);
                       return TRUE;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
    // Has to come last, as it needs the window and the area, whose scale factor it renders for.
    Refresh();
  }
};

namespace {

void OpenWithGio(const std::string& link) {
  GError* error = nullptr;
  // The link goes to GIO as one argument: no shell ever sees it.
  if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) {
    g_printerr("tarnbrook-widgets: could not open the program link: %s\n", error->message);
    g_error_free(error);
  }
}

// Seconds since the Unix epoch with a fraction, the unit that Refresh assumes when it multiplies a
// difference by 1000.
Time SystemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Fills in only the callbacks the caller left empty, so a caller can supply its own clock, link
// opener or store. This has to precede Start, as the windows call them without checking.
Host::Host(HostConfig config) : config_(std::move(config)) {
  if (!config_.clock) config_.clock = SystemNow;
  if (!config_.open) config_.open = OpenWithGio;
  if (!config_.store) config_.store = [] { return SpaceWidgetStore::shared(); };
}

// The GTK settings object is shared and outlives this host, so its handlers are removed by their
// data pointer. The subscription ends while the bus reference is still held, and the windows go
// while the rest of the host still exists.
Host::~Host() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_handlers_disconnect_by_data(settings, this);
  }
  if (bus_) {
    if (subscription_) g_dbus_connection_signal_unsubscribe(G_DBUS_CONNECTION(bus_), subscription_);
    g_object_unref(bus_);
  }
  windows_.clear();
}

// Returns false only when there is no session bus. The windows are already open by then and go on
// refreshing by their timers and on theme changes; what is lost is the reload signal.
bool Host::Start(std::ostream& err) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* property :
         {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
      g_signal_connect_swapped(settings, property,
                               G_CALLBACK(+[](Host* host) { host->RefreshAll(); }), this);
    }
  }
  for (auto& in : ReadInstances(config_.folder, err)) {
    auto w = std::make_unique<Window>();
    w->host = this;
    w->instance = std::move(in);
    w->Open();
    windows_.push_back(std::move(w));
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    err << "tarnbrook-widgets: no session bus, so no reloads: " << error->message << "\n";
    g_error_free(error);
    return false;
  }
  bus_ = bus;
  // The null sender accepts the signal from any connection, with interface, name and path as the
  // filter. GLib delivers it on the main context of this thread, so RefreshAll may touch GTK.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, nullptr, ReloadInterface().c_str(), kReloadSignal, ReloadPath().c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer self) { static_cast<Host*>(self)->RefreshAll(); },
      this, nullptr);
  return true;
}

void Host::RefreshAll() {
  for (auto& w : windows_) w->Refresh();
}

std::size_t Host::windows() const { return windows_.size(); }
int Host::refreshes() const { return refreshes_; }

int RunHost(std::ostream& err) {
  // The system's autostart entry starts the host in every session, also of
  // the users who never ran the desktop program: for them it shows nothing,
  // writes nothing and says nothing (GTK is not even started), and the next
  // login looks again. Widgets open at login, so a first run of the program
  // has them from the next one.
  const auto program = ProgramFolder();
  std::error_code ec;
  // With an error code an inaccessible folder counts as missing instead of throwing.
  if (!program || !std::filesystem::is_directory(*program, ec)) {
    g_log("tarnbrook-widgets", G_LOG_LEVEL_DEBUG,
          "no widgets: the desktop program has not run for this user (no %s)",
          program ? program->c_str() : "home folder");
    return 0;
  }
  // Unlike gtk_init, this returns on failure instead of ending the process, so the error can be
  // reported.
  if (!gtk_init_check(nullptr, nullptr)) {
    err << "tarnbrook-widgets: cannot open the display\n";
    return 1;
  }
  const std::string folder = HostFolderBeside(*program);
  // A first start puts one space widget and the list on the desktop.
  if (!std::filesystem::exists(folder)) {
    WriteInstance(folder, {"space.json", {WidgetKind::kSpace, WidgetSize::kMedium}, 24, 48});
    WriteInstance(folder, {"my-spaces.json", {WidgetKind::kMySpaces, WidgetSize::kLarge}, 24, 242});
  }
  Host host({.folder = folder});
  // The result is not needed, because widgets without a bus still update by their timers.
  host.Start(err);
  if (host.windows() == 0) {
    err << "tarnbrook-widgets: no widget is configured in " << folder << "\n";
    return 0;
  }
  // GLib runs this callback from the main loop and not inside the signal handler, so calling GTK
  // is allowed. Quitting the loop lets RunHost return, and the host then takes down its windows
  // and subscription.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_unix_signal_add(
      SIGINT,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

int SendReload(std::ostream& err) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    err << "tarnbrook-widgets: no session bus: " << error->message << "\n";
    g_error_free(error);
    return 1;
  }
  // Emitting only queues the message, and a process that ended right away could lose it, so the
  // flush waits until it is written. A signal gets no reply: success means it was sent, not that a
  // host was listening.
  bool ok =
      g_dbus_connection_emit_signal(bus, nullptr, ReloadPath().c_str(), ReloadInterface().c_str(),
                                    kReloadSignal, nullptr, &error) &&
      g_dbus_connection_flush_sync(bus, nullptr, &error);
  if (!ok) {
    err << "tarnbrook-widgets: could not send the reload signal: " << error->message << "\n";
    g_error_free(error);
  }
  g_object_unref(bus);
  return ok ? 0 : 1;
}

}  // namespace tbw

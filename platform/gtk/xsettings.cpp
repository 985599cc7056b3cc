#include "platform/gtk/xsettings.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

#include "platform/gtk/pump.h"

// Last, as its macros name what others use.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace tb::gtk {
namespace {

// The settings as the XSETTINGS property lays them out, in this machine's
// byte order: the order, the serial and the count, then each setting's
// type (1: a string), name, serial of its last change and value.
std::string Laid(const std::string& theme, uint32_t serial) {
  std::string out;
  auto pad = [&] { out.append((4 - out.size() % 4) % 4, '\0'); };
  auto card16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  auto card32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  auto text = [&](const std::string& s) {
    out += s;
    pad();
  };
  out.push_back(std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  pad();
  card32(serial);
  card32(1);
  const std::string name = "Net/ThemeName";
  out.push_back(1);
  out.push_back(0);
  card16(static_cast<uint16_t>(name.size()));
  text(name);
  card32(serial);
  card32(static_cast<uint32_t>(theme.size()));
  text(theme);
  return out;
}

// The theme this process's GTK has from the settings daemon of `display`,
// where GTK runs on it: none where no daemon gives one.
std::optional<std::optional<std::string>> GtkHas(const std::string& display) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || display != gdk_display_get_name(gdk)) return std::nullopt;
  std::optional<std::string> theme;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  if (gdk_screen_get_setting(gdk_display_get_default_screen(gdk), "gtk-theme-name", &value) &&
      g_value_get_string(&value) != nullptr) {
    theme = g_value_get_string(&value);
  }
  g_value_unset(&value);
  return theme;
}

}  // namespace

struct SettingsDaemon::Owner {
  std::string name;
  Display* display = nullptr;
  Window window = 0;
  Atom settings = 0;
  uint32_t serial = 0;

  // Sets the property; on the server once this returns.
  void Write(const std::string& theme) {
    const std::string laid = Laid(theme, serial++);
    XChangeProperty(display, window, settings, settings, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(laid.data()),
                    static_cast<int>(laid.size()));
    XSync(display, False);
  }
  // Waits until this process's GTK, where it runs on the display, has the
  // theme (or, with none, has lost the daemon): it takes the change from the
  // server as its loop runs.
  void Seen(const std::optional<std::string>& theme) const {
    if (!GtkHas(name)) return;
    EXPECT_TRUE(PumpUntil([&] { return *GtkHas(name) == theme; }))
        << "GTK never took the settings daemon's " << theme.value_or("end");
  }
};

SettingsDaemon::SettingsDaemon(const std::string& display, const std::string& theme)
    : owner_(std::make_unique<Owner>()) {
  Owner& o = *owner_;
  o.name = display;
  o.display = XOpenDisplay(display.c_str());
  if (o.display == nullptr) {
    ADD_FAILURE() << "no X server at " << display;
    return;
  }
  const int screen = DefaultScreen(o.display);
  const Window root = RootWindow(o.display, screen);
  const Atom selection =
      XInternAtom(o.display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
  o.settings = XInternAtom(o.display, "_XSETTINGS_SETTINGS", False);
  // Never shown: it holds the selection and the settings.
  o.window = XCreateSimpleWindow(o.display, root, 0, 0, 1, 1, 0, 0, 0);
  // The settings are in place before the window owns the selection, so that
  // whoever finds the owner finds them; the time of their change is the
  // server's, which the selection is taken at.
  XSelectInput(o.display, o.window, PropertyChangeMask);
  o.Write(theme);
  XEvent changed;
  XWindowEvent(o.display, o.window, PropertyChangeMask, &changed);
  XSelectInput(o.display, o.window, NoEventMask);
  const Time time = changed.xproperty.time;
  XSetSelectionOwner(o.display, selection, o.window, time);
  if (XGetSelectionOwner(o.display, selection) != o.window) {
    ADD_FAILURE() << "another settings daemon serves " << display;
    return;
  }
  // Told to every client that waits for a manager, GTK among them.
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(o.display, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = static_cast<long>(time);
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(o.window);
  XSendEvent(o.display, root, False, StructureNotifyMask, &manager);
  XSync(o.display, False);
  o.Seen(theme);
}

SettingsDaemon::~SettingsDaemon() {
  if (owner_->display == nullptr) return;
  // The selection goes with the window that owns it.
  XDestroyWindow(owner_->display, owner_->window);
  XCloseDisplay(owner_->display);
  owner_->Seen(std::nullopt);
}

void SettingsDaemon::SetTheme(const std::string& theme) {
  if (owner_->display == nullptr) return;
  owner_->Write(theme);
  owner_->Seen(theme);
}

}  // namespace tb::gtk

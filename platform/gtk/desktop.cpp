#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>

#include "platform/gtk/gtk.h"

namespace tb::gtk {

void MakeSettingsWithTheme(const std::string& theme) {
  // GTK reads the theme to load from GTK_THEME first, as it makes the settings.
  std::optional<std::string> user;
  if (const char* value = std::getenv("GTK_THEME")) user = value;
  setenv("GTK_THEME", theme.c_str(), 1);
  (void)gtk_settings_get_default();
  if (user) {
    setenv("GTK_THEME", user->c_str(), 1);
  } else {
    unsetenv("GTK_THEME");
  }
}

void UseDesktopTheme() {
  // GTK loads its theme again whenever the theme's name changes, choosing
  // as at the start; the environment no longer names the resident's theme.
  g_object_notify(G_OBJECT(gtk_settings_get_default()), "gtk-theme-name");
}

Result<void> SystemClipboard::SetText(std::string_view text) {
  auto set = [text = std::string(text)] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // GTK serves the text while the program runs; a clipboard manager, where
    // there is one, keeps it after the program ends.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  };
  // Page calls arrive on workers, which never wait for the UI thread.
  if (shell_.OnUiThread()) {
    set();
  } else {
    shell_.Post(std::move(set));
  }
  return {};
}

AnimationSetting::AnimationSetting() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  reduced_ = !enabled;
  handler_ = g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(Changed), this);
}

AnimationSetting::~AnimationSetting() {
  g_signal_handler_disconnect(gtk_settings_get_default(), handler_);
}

bool AnimationSetting::Reduced() { return reduced_; }

void AnimationSetting::OnChange(std::function<void(bool)> fn) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(fn));
}

void AnimationSetting::Changed(void* settings, void*, AnimationSetting* self) {
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  bool reduced = !enabled;
  if (self->reduced_.exchange(reduced) == reduced) return;
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard lock(self->mu_);
    listeners = self->listeners_;
  }
  for (auto& fn : listeners) fn(reduced);
}

}  // namespace tb::gtk

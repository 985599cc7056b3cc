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

ThemeSetting::ThemeSetting() {
  GtkSettings* settings = gtk_settings_get_default();
  Changed(settings, nullptr, this);
  handlers_[0] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                  G_CALLBACK(Changed), this);
  handlers_[1] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(Changed), this);
}

ThemeSetting::~ThemeSetting() {
  for (unsigned long h : handlers_) g_signal_handler_disconnect(gtk_settings_get_default(), h);
}

void ThemeSetting::Changed(void* settings, void*, ThemeSetting* self) {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  // GTK loads the theme GTK_THEME names whatever the settings say, and
  // WebKit reads the page's colour scheme from it the same way.
  const char* forced = g_getenv("GTK_THEME");
  std::string lower = forced != nullptr ? forced : name != nullptr ? name : "";
  g_free(name);
  for (char& c : lower) c = g_ascii_tolower(c);
  self->dark_ = prefer_dark || lower.ends_with("-dark") || lower.ends_with(":dark");
}

}  // namespace tb::gtk

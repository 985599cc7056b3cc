#include <gio/gio.h>

#include "base/ownenv/ownenv.h"
#include "base/quote/quote.h"
#include "platform/desktop/desktop.h"

namespace tb::desktop {
namespace {

Result<void> LaunchWithGio(const std::string& url) {
  // The browser gets the user's environment, not the settings this process
  // made for itself (a browser started cold would run without GL).
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& [name, user] : ownenv::Changed()) {
    if (user) {
      g_app_launch_context_setenv(context, name.c_str(), user->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  GError* err = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &err);
  g_object_unref(context);
  if (!launched) {
    Error e(err->message);
    g_error_free(err);
    return Fail(e);
  }
  return {};
}

}  // namespace

Opener::Opener(Launch launch) : launch_(launch ? std::move(launch) : LaunchWithGio) {}

Result<void> Opener::Open(std::string_view url) {
  // A sign-in page's address carries the user's code: no failure names it,
  // and GLib's own messages quote it, so they are left out too.
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return Fail("open the page: its address is not a URL");
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  std::string origin = scheme + "://" + (host != nullptr ? host : "");
  g_uri_unref(uri);
  // GLib lowers the scheme; the message shows it as the caller wrote it.
  std::string written = text.substr(0, text.find(':'));
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0 &&
      g_ascii_strcasecmp(scheme.c_str(), "http") != 0) {
    return Fail(fmt::format("open a {} page: only web pages are opened", Quote(written)));
  }
  auto launched = launch_(text);
  if (launched) return {};
  return Fail(fmt::format("open a page on {}", origin),
              Error(Redact(launched.error().Text(), text, "the page")));
}

}  // namespace tb::desktop

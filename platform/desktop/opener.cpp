#include <gio/gio.h>

#include "base/quote/quote.h"
#include "platform/desktop/desktop.h"

namespace tb::desktop {
namespace {

Result<void> LaunchWithGio(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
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

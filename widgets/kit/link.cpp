/*
 * Builds the link text, passing each key value through Escaped so that it stays inside its own
 * query item.
 */
#include "widgets/kit/link.h"

namespace tbw {
namespace {

std::string Escaped(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up: 0xC3 becomes "%C3".
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == ':' || c == '/' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string SpaceWidgetLink::url(const std::optional<SpaceKey>& key, bool connect) {
  std::string out = "tarnbrook://widget-space";
  // Without a key, `connect` has no effect.
  if (!key) return out;
  out += "?profile=" + Escaped(key->profile_id);
  out += "&url=" + Escaped("https://" + key->host + "/" + key->slug);
  if (connect) out += "&connect=1";
  return out;
}

}  // namespace tbw

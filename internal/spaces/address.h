// Space addresses: a portal host and a slug; the rules that decide whether an
// address may be reached; how pasted texts, open-space links and "moved"
// refusals become addresses. Pure computation: nothing is sent or stored.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tb::spaces {

// Fixed values compared by identity.
extern const Error kNotHttps;         // "a space's address is https"
extern const Error kNotSpaceAddress;  // "not a space's address"

struct Address {
  std::string host;  // canonical portal host, or the development host as Rules holds it
  std::string slug;  // 2 to 40 of a-z, 0-9 and "-"

  // host + "/" + slug.
  std::string String() const { return host + "/" + slug; }
  auto operator<=>(const Address&) const = default;
};

// Keys the session tokens and every per-space state.
struct SessionKey {
  std::string profile_id;
  Address address;
  auto operator<=>(const SessionKey&) const = default;
};

// What a pasted text or an open-space link names.
struct Target {
  Address address;
  std::string server_host;  // canonical management host of a link's "server", or ""

  // "tarnbrook://open-space?server=...&url=..."; always https.
  std::string Link() const;
  bool operator==(const Target&) const = default;
};

// Whether a text is a slug.
bool ValidSlug(std::string_view slug);
// A local path a portal sends (web, logo or terms path): starts with one "/",
// at most 2048 bytes, no control character, blank, DEL or backslash.
bool ValidPath(std::string_view path);
// 1 to 64 of A-Z a-z 0-9 "-".
bool ValidDashboardID(std::string_view id);
// "1h", "24h", "72h", "7d", "30d".
bool KnownRange(std::string_view range);
// White space runs become one blank, ends trimmed; past 400 characters the
// text is cut and "…" appended.
std::string Sentence(std::string_view text);

class Rules {
 public:
  Rules() = default;
  // The development host ("" for none): trimmed and lower-cased, "host:port"
  // on this computer (127.0.0.0/8, ::1 or localhost).
  static Result<Rules> New(std::string_view insecure_host);

  const std::string& InsecureHost() const { return insecure_host_; }

  // "https://" + host, or "http://" + host for the development host.
  std::string Origin(const Address& a) const;
  // origin + "/" + slug for an empty path, origin + path for a valid path; "" otherwise.
  std::optional<std::string> WebURL(const Address& a, std::string_view path) const;
  bool Valid(const Address& a) const;
  Result<Target> Pasted(std::string_view text) const;
  // The new address of a space that a portal refusal says has moved to another host.
  std::optional<Address> Moved(const Error& err, const Address& a) const;

 private:
  bool IsInsecure(const Address& a) const {
    return !insecure_host_.empty() && a.host == insecure_host_;
  }
  std::string insecure_host_;
  friend class AddressReader;
};

inline Result<Rules> NewRules(std::string_view insecure_host) { return Rules::New(insecure_host); }

// Reads an open-space link ("tarnbrook://open-space?url=...[&server=...]").
Result<Target> ParseLink(std::string_view text);

}  // namespace tb::spaces

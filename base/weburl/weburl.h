// The program's one URL reader. It reads a URL into its parts the way the
// portals, links and server addresses expect them to be read: scheme, opaque
// part, user information, host with port, path, query and fragment, with
// percent-encoding decoded where the part allows it. Errors carry the texts
// that users and logs see ("parse \"...\": invalid port \":x\" after host").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace tb::weburl {

struct URL {
  std::string scheme;  // lower case, "" when the text has none
  std::string opaque;  // "x" of "mailto:x": a scheme followed by no "/"
  bool has_user = false;
  std::string username;
  std::string password;
  bool has_password = false;
  std::string host;  // decoded, with ":port"; IPv6 literals keep their brackets
  std::string path;  // decoded
  std::string raw_path;
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;
  std::string fragment;  // decoded

  // The host without port and brackets.
  std::string Hostname() const;
  // The digits after the host's last ":", "" when there are none.
  std::string Port() const;
  // The path as written when that is a valid encoding of it, else the path re-encoded.
  std::string EscapedPath() const;
};

// A query's values by key, each key's values in the order they came.
using Values = std::map<std::string, std::vector<std::string>>;

Result<URL> Parse(std::string_view text);

// Reads "a=1&b=2". Keys with a ";" and bad escapes are skipped and make the
// result an error (the first one); the rest is still read into `out`.
Result<void> ParseQuery(std::string_view query, Values& out);

// Query components: blanks become "+", everything outside A-Z a-z 0-9 - _ . ~
// is percent-encoded.
std::string QueryEscape(std::string_view text);
Result<std::string> QueryUnescape(std::string_view text);
// One path segment: "/", "?", ";", "," and blanks are percent-encoded too.
std::string PathEscape(std::string_view text);
Result<std::string> PathUnescape(std::string_view text);

// "a=1&b=2" with the keys sorted and the values query-escaped.
std::string EncodeQuery(const Values& values);

// The text without white space at its ends: ASCII white space and the other
// Unicode white space characters (no-break space, line separator and the like),
// as pasted texts bring them.
std::string_view TrimSpace(std::string_view text);
// ASCII white space and the other Unicode white space characters.
bool IsSpace(char32_t c);

}  // namespace tb::weburl

/*
 * Keeps one small JSON file per profile holding its e-mail, and judges profile IDs and server
 * addresses. Reading, writing and removing all get their path from one helper, which checks the ID
 * before it builds a file name, so a refused ID touches no file. Reads turn every failure into an
 * empty text, while writes and removals return an error naming the step that failed. A write first
 * tests whether the old contents decode, so that a damaged file is set aside instead of lost.
 */
#include "client/desktopsdk/desktopsdk.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "base/files/files.h"
#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "settings/settings.h"

namespace tb::desktopsdk {
namespace {

// The owner has full access, the group may list and enter, others get nothing.
constexpr mode_t kFolderMode = 0750;

// A JSON string as the state files have always been written: <, > and & and
// the two Unicode line separators escaped, invalid UTF-8 as U+FFFD.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    std::size_t width = 0;
    char32_t c = DecodeRune(s, width);
    std::string_view raw = s.substr(0, width);
    s.remove_prefix(width);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else if (c == 0xFFFD && width == 1 && raw != "\xEF\xBF\xBD") {
      // A width of 1 marks a byte that does not decode, and each such byte gets its own escape. A
      // genuine U+FFFD is three bytes wide and is copied as it stands.
      out += "\\ufffd";
    } else {
      out.append(raw);
    }
  }
  out += "\"";
  return out;
}

// The ID check comes first and admits neither "." nor "/", so "../x" cannot lead out of the
// folder.
Result<std::string> StateFile(std::string_view folder, std::string_view id) {
  if (!ValidProfileID(id)) return Fail(fmt::format("invalid profile ID {}", Quote(id)));
  if (folder.empty()) return Fail("no configuration folder");
  return files::Join(folder, std::string(id) + ".state.json");
}

// The e-mail of a state file's bytes: any JSON object, a missing or null
// "email" reading as "". Nothing when the bytes are no such object.
std::optional<std::string> DecodeEmail(std::string_view bytes) {
  // With exceptions off, a parse failure yields a discarded value, which is no object and so falls
  // out at the next line.
  auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("email");
  if (it == doc.end() || it->is_null()) return "";
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

daemonaddr::Dial DaemonDialTarget(std::string_view address) {
  return daemonaddr::DialTarget(address);
}

bool ValidProfileID(std::string_view id) {
  // The limit counts bytes, not characters: 32 two-byte letters make 64 and pass, 33 make 66 and
  // fail.
  if (id.empty() || id.size() > 64) return false;
  while (!id.empty()) {
    std::size_t width = 0;
    char32_t c = DecodeRune(id, width);
    if (c == 0xFFFD && width == 1) return false;  // not UTF-8 (or a literal U+FFFD, a symbol)
    id.remove_prefix(width);
    if (c == '_' || c == '-') continue;
    switch (g_unichar_type(static_cast<gunichar>(c))) {
      case G_UNICODE_UPPERCASE_LETTER:
      case G_UNICODE_LOWERCASE_LETTER:
      case G_UNICODE_TITLECASE_LETTER:
      case G_UNICODE_MODIFIER_LETTER:
      case G_UNICODE_OTHER_LETTER:
      case G_UNICODE_DECIMAL_NUMBER:
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::string EncodeProfileState(std::string_view email) {
  return "{\n    \"email\": " + JsonString(email) + "\n}";
}

std::string ProfileEmail(std::string_view folder, std::string_view profile_id) {
  auto path = StateFile(folder, profile_id);
  if (!path) return "";
  auto bytes = files::ReadFile(*path);
  if (!bytes) return "";
  return DecodeEmail(*bytes).value_or("");
}

Result<void> SetProfileEmail(std::string_view folder, std::string_view profile_id,
                             std::string_view email) {
  auto path = StateFile(folder, profile_id);
  if (!path) return Fail(path.error());
  if (auto r = files::MakeFolder(files::Dir(*path), kFolderMode); !r) {
    return Fail("create the configuration folder", r.error());
  }
  // A file that does not read as a state is kept aside, not written over.
  files::StoredFile file(*path);
  // This has to come before Replace. The stored file can notice bytes it cannot read, but only
  // this code knows whether bytes that did read form a state.
  if (auto bytes = file.Read(); bytes && !DecodeEmail(*bytes)) {
    file.MarkUnreadable("it does not decode");
  }
  auto replaced = file.Replace(EncodeProfileState(email));
  if (!replaced) return Fail("write profile state", replaced.error());
  // Holds a path only when the old file was put aside; an ordinary replacement logs nothing.
  if (*replaced) {
    log::Warn("a profile's state file could not be read; it was kept as {}", **replaced);
  }
  return {};
}

Result<void> ForgetProfileEmail(std::string_view folder, std::string_view profile_id) {
  auto path = StateFile(folder, profile_id);
  if (!path) return Fail(path.error());
  if (auto r = files::RemoveFile(*path); !r) return Fail("remove profile state", r.error());
  return {};
}

bool IsServerUnset(std::string_view address) {
  const std::string_view trimmed = weburl::TrimSpace(address);
  if (trimmed.empty()) return true;
  auto url = weburl::Parse(trimmed);
  // An address that does not parse counts as set, so a mistyped server is not mistaken for none.
  if (!url) return false;
  // The whole host must match: a subdomain or a trailing dot makes it a different server.
  return EqualFoldAscii(url->Hostname(), settings::kUpstreamHost);
}

}  // namespace tb::desktopsdk

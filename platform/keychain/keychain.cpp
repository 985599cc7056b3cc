/*
 * Keeps secrets in the desktop's credential store through libsecret, each found by its service and
 * account. Set stores what Encode makes of the secret, a marker followed by base64, and Get passes
 * what it finds through Decode, which also reads a marked hex form and unmarked text. The calls
 * block until the store answers, and a failure comes back as an Error in the Result.
 */
#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>

#include <array>
#include <optional>
#include <string>

namespace tb::keychain {
namespace {

constexpr std::string_view kBase64Marker = "tarnbrook:base64:";
constexpr std::string_view kHexMarker = "tarnbrook:hex:";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Items are found by their attributes alone, so that items another program
// wrote with the same service and account are read too.
const SecretSchema* Schema() {
  // Static, so the pointer handed out stays valid; the entry with a null name ends the attribute
  // list.
  static const SecretSchema kSchema = {
      "app.tarnbrook.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &kSchema;
}

// Frees err, which must not be null and must not be used afterwards.
Error Take(GError* err) {
  Error out(err->message != nullptr ? err->message : "unknown failure");
  g_error_free(err);
  return out;
}

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceByte(s.back())) s.remove_suffix(1);
  return s;
}

// Strict: a length that is no multiple of four or a character outside the alphabet gives none,
// while empty text gives an empty string. "TWE=" makes the group 0x4D6100 with one pad, so "Ma"
// comes out and the third byte is dropped.
std::optional<std::string> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t v = 0;
      if (c == '=') {
        // "=" only fills the last group's end.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++pad;
      } else {
        // Nothing may follow a pad within the group: "TQ=A" is refused.
        if (pad > 0) return std::nullopt;
        auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        v = static_cast<std::uint32_t>(at);
      }
      // A pad adds six zero bits, which keeps the earlier characters in their places.
      group = group << 6 | v;
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

// Takes digits of either case, two to a byte; an odd length gives none.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

const Error kNotFound = Error::Fixed("the item is not in the credential store");

std::string Encode(std::string_view secret) {
  std::string out(kBase64Marker);
  for (std::size_t i = 0; i < secret.size(); i += 3) {
    // Unsigned first, as a byte from 0x80 up could otherwise be sign-extended over the group's
    // higher bits.
    std::uint32_t group = static_cast<unsigned char>(secret[i]) << 16;
    if (i + 1 < secret.size()) group |= static_cast<unsigned char>(secret[i + 1]) << 8;
    if (i + 2 < secret.size()) group |= static_cast<unsigned char>(secret[i + 2]);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    // Pads stand for the missing bytes: "M" alone becomes "TQ==".
    out.push_back(i + 1 < secret.size() ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back(i + 2 < secret.size() ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// Trimming first keeps a trailing line end from failing the length check. Text that has no marker,
// or does not decode, comes back trimmed, with any marker still on it.
std::string Decode(std::string_view stored) {
  stored = Trim(stored);
  std::optional<std::string> decoded;
  if (stored.starts_with(kBase64Marker)) {
    decoded = FromBase64(stored.substr(kBase64Marker.size()));
  } else if (stored.starts_with(kHexMarker)) {
    decoded = FromHex(stored.substr(kHexMarker.size()));
  }
  return decoded ? *decoded : std::string(stored);
}

Result<std::string> Get(std::string_view service, std::string_view account) {
  // Copied because the C calls need terminated strings, which a view does not promise.
  const std::string s(service), a(account);
  GError* err = nullptr;
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &err, "service", s.c_str(),
                                              "account", a.c_str(), nullptr);
  if (err != nullptr) return Fail(Take(err));
  // No error and no secret means that nothing matched.
  if (secret == nullptr) return Fail(kNotFound);
  std::string out = Decode(secret);
  secret_password_free(secret);
  return out;
}

Result<void> Set(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string s(service), a(account), stored = Encode(secret);
  const std::string label = s + " " + a;
  GError* err = nullptr;
  // The attributes identify the item, so storing under the same pair replaces its secret; the
  // label is only for display.
  if (!secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  stored.c_str(), nullptr, &err, "service", s.c_str(), "account",
                                  a.c_str(), nullptr)) {
    if (err != nullptr) return Fail(Take(err));
    return Fail("the credential store did not keep the item");
  }
  return {};
}

Result<void> Delete(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* err = nullptr;
  if (!secret_password_clear_sync(Schema(), nullptr, &err, "service", s.c_str(), "account",
                                  a.c_str(), nullptr)) {
    // False without an error means there was nothing to remove, so deleting an absent item fails
    // with kNotFound.
    if (err != nullptr) return Fail(Take(err));
    return Fail(kNotFound);
  }
  return {};
}

}  // namespace tb::keychain

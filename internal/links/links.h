// The program's own links ("tarnbrook://add-profile", "open-space" and
// "widget-space"): recognised, read into one of three records or refused with
// a word the main window shows. Nothing is sent or stored here.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace tb::links {

// Why a link was refused.
enum class Refusal { kNone, kInvalid, kUnknownAction, kSpace, kServer };
// "", "invalid", "unknownAction", "space", "server".
std::string_view Word(Refusal r);

// The payload of every refusal's error, whose text reads
// "link refused (<word>): <detail>".
struct Refused {
  Refusal refusal = Refusal::kInvalid;
  std::string detail;
};
// The refusal an error stands for; "invalid" for an error that is no link's.
Refusal RefusalOf(const Error& err);

inline constexpr std::size_t kMaxLink = 2048;
inline constexpr std::size_t kMaxProfileID = 128;
inline constexpr std::size_t kMaxName = 128;

struct AddProfile {
  std::string name;
  std::string server;  // "https://" + host
  std::string host;
  bool operator==(const AddProfile&) const = default;
};

struct OpenSpace {
  std::string link;  // the canonical open-space link
  std::string host;
  std::string slug;
  bool operator==(const OpenSpace&) const = default;
};

// All fields empty: open the list of spaces.
struct WidgetSpace {
  std::string profile_id;
  std::string host;  // lower case, with a port when the link wrote one
  std::string slug;
  bool connect = false;
  bool operator==(const WidgetSpace&) const = default;
};

// What the inbox holds: at most one record, or only a refusal. The zero value
// means nothing is waiting.
struct Pending {
  std::optional<AddProfile> link;
  std::optional<OpenSpace> space;
  std::optional<WidgetSpace> widget;
  Refusal refusal = Refusal::kNone;
  bool operator==(const Pending&) const = default;
};

void to_json(nlohmann::json& j, const AddProfile& p);
// As the page hands a record back: throws the library's error unless its
// three members are texts. What they say is for Check to judge.
void from_json(const nlohmann::json& j, AddProfile& p);
void to_json(nlohmann::json& j, const OpenSpace& s);
void to_json(nlohmann::json& j, const WidgetSpace& w);
void to_json(nlohmann::json& j, const Pending& p);

// Whether a text, trimmed, is longer than "tarnbrook://" and starts with it in
// any letter case.
bool Is(std::string_view text);
// The first program link among command-line arguments, as given.
std::optional<std::string> Find(const std::vector<std::string>& args);

Result<AddProfile> Parse(std::string_view link);
// An add-profile record coming back from the main window, read again.
Result<AddProfile> Check(const AddProfile& p);
Result<OpenSpace> ParseOpenSpace(std::string_view link);
Result<WidgetSpace> ParseWidgetSpace(std::string_view link);

// Any link into the record it names, or the refusal.
Result<Pending> Read(std::string_view link);

// A profile name as shown: white space runs become one blank, control and
// format characters go, at most 128 characters, ends trimmed.
std::string CleanName(std::string_view text);

}  // namespace tb::links

// The downloads server's side of the demo: the release list and the notes of
// a pre-release that stand in a file of their own.
#include <nlohmann/json.hpp>

#include "tools/devportal/devportal.h"

namespace tb::devportal {
namespace {

using Json = nlohmann::json;

// Notes are Markdown text in one JSON string, with line breaks as "\n"; the by-value strings are
// moved into the object.
Json Release(std::string version, std::string date, std::string notes) {
  return {{"version", std::move(version)}, {"date", std::move(date)}, {"notes", std::move(notes)}};
}

// Built and serialised on the first call, then the same string is handed out for the life of the
// process. The linux list is in neither version nor date order, and one date reads "late
// September", so a reader of this document has to sort the entries itself and cope with a date it
// cannot parse.
const std::string& ReleasesDocument() {
  static const std::string kDoc =
      Json{
          {"schema", 1},
          {"apps",
           Json::array({
               {{"id", "mac"},
                {"releases",
                 Json::array({Release("0.81.4", "2026-11-30", "For another system.")})}},
               {{"id", "linux"},
                {"releases",
                 Json::array({
                     Release("0.81.0", "2026-11-02",
                             "## Spaces on the desktop\n\n"
                             "Keep a space as a **desktop widget** and see its level at a "
                             "glance.\n\n- Widgets follow the connected profile.\n"
                             "- Readings older than five minutes are read again.\n"),
                     Release("0.79.0", "2026-08-19",
                             "The first release for Linux.\n\nRead more at "
                             "https://tarnbrook.test/linux.\n"),
                     Release("0.81.4", "2026-11-30",
                             "\n- The tray icon follows the light or dark theme.\n"
                             "- `Copy sign-in link` works again on Wayland.\n\n"),
                     Release("0.80.0", "2026-09-24", "Profiles can each have their own server.\n"),
                     Release("0.80.1", "late September",
                             "- Fixes a crash when the service restarts.\n"),
                 })}},
           })},
      }
          .dump(2);
  return kDoc;
}

// Served as bare Markdown at its own path; this pre-release has no entry in the JSON list above.
constexpr std::string_view kCandidateNotes =
    "## Release candidate\n\n"
    "Try the **new connection screen** before it ships.\n\n"
    "- Report problems at https://tarnbrook.test/feedback.\n";

}  // namespace

// Sample asks here before it tries its own paths. An empty result means the request is no release
// page, and the search goes on there; another method than GET ends that way too.
std::optional<Reply> ReleaseSample(const Recorded& r) {
  if (r.method != "GET") return std::nullopt;
  if (r.path == "/releases.json") return Reply{200, {}, ReleasesDocument()};
  if (r.path == "/linux/0.82.0-rc.1/notes.md") {
    return Reply{
        200, {{"Content-Type", "text/markdown; charset=utf-8"}}, std::string(kCandidateNotes)};
  }
  return std::nullopt;
}

}  // namespace tb::devportal

// A widgets folder in a fresh temporary directory with the files the desktop
// program writes, for the tests and benchmarks of the widget program.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "widgets/kit/folder.h"

namespace tbw::samples {

// In seconds, while the sample files hold milliseconds; Read() converts.
inline constexpr double kNow = 1797422400;  // 2026-12-16T12:00:00Z

// Owns its temporary folder from constructor to destructor. Tests write files through Keep, Read
// and State, then open them through store(), as the widget program would.
class SampleFolder {
 public:
  SampleFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "widgets-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl then
    // holds the real path.
    if (mkdtemp(tmpl.data())) root_ = tmpl;
    std::filesystem::create_directories(widgets());
  }
  ~SampleFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  SampleFolder(const SampleFolder&) = delete;
  SampleFolder& operator=(const SampleFolder&) = delete;

  // The config home: the folder lies in <root>/tarnbrook/widgets.
  std::string root() const { return root_.string(); }
  std::string widgets() const { return (root_ / "tarnbrook" / "widgets").string(); }
  SpaceWidgetStore store() const { return SpaceWidgetStore(widgets()); }

  // Replaces a file of the same name. The stream is a temporary, so the file is closed when the
  // statement ends and can be read right after.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(widgets() + "/" + name, std::ios::binary) << bytes;
  }
  // Writes the space's identity file. Keys in `extra` are added to the defaults or override them,
  // such as {"hold", "turnedOff"}. The default `extra` is null, not an object, and leaves them as
  // they are.
  void Keep(const SpaceKey& key, const std::string& name, nlohmann::json extra = {}) const {
    nlohmann::json j = {{"profileID", key.profile_id},
                        {"host", key.host},
                        {"slug", key.slug},
                        {"name", name},
                        {"lockedDevice", false}};
    if (extra.is_object()) j.update(extra);
    Put(SpaceWidgetStore::FileName(key, "identity.json"), j.dump());
  }
  // A reading taken `ago` seconds before kNow with this headline.
  void Read(const SpaceKey& key, nlohmann::json headline, double ago = 60,
            double session_left = 7200) const {
    // With the default `ago` of 60 readAt becomes (1797422400 - 60) * 1000 = 1797422340000. A
    // negative `session_left` would put the session's end before kNow.
    nlohmann::json j = {{"readAt", (kNow - ago) * 1000},
                        {"sessionExpiresAt", (kNow + session_left) * 1000}};
    // A null headline leaves the key out instead of writing null.
    if (!headline.is_null()) j["headline"] = std::move(headline);
    Put(SpaceWidgetStore::FileName(key, "reading.json"), j.dump());
  }
  void State(const std::string& connected, const std::string& language = "en") const {
    Put("state.json",
        nlohmann::json{{"connectedProfile", connected}, {"language", language}}.dump());
  }

 private:
  std::filesystem::path root_;
};

// Only the level and the bolts vary; the texts are fixed and do not follow the level.
inline nlohmann::json GlassHeadline(double level, int bolts) {
  return {{"label", "Tank"}, {"text", "42 %"}, {"short", "42%"}, {"detail", "of capacity"},
          {"state", "live"}, {"level", level}, {"bolts", bolts}};
}

// Thirty rising points from 0.3 to 0.59, which stay below the limit at 0.8.
inline nlohmann::json TraceHeadline() {
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i < 30; ++i) points.push_back(0.3 + 0.01 * i);
  return {{"label", "Flow"},          {"text", "12.4 m3/h"}, {"detail", "last hour"},
          {"state", "live"},          {"display", "trace"},  {"points", points},
          {"limits", {{{"at", 0.8}}}}};
}

// Three figures, of which only the pressure has a tone, so toned and plain figures appear side by
// side.
inline nlohmann::json FiguresHeadline() {
  return {{"label", "Plant"},
          {"text", "Running"},
          {"state", "live"},
          {"figures",
           {{{"label", "Flow"}, {"text", "12.4"}, {"unit", "m3/h"}, {"state", "live"}},
            {{"label", "Pressure"},
             {"text", "3.1"},
             {"unit", "bar"},
             {"state", "live"},
             {"tone", "warn"}},
            {{"label", "Level"}, {"text", "42"}, {"unit", "%"}, {"state", "live"}}}}};
}

}  // namespace tbw::samples

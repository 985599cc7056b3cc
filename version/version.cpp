/*
 * Builds the version strings and the downloads address from the settings, reading an empty program
 * version as one that was not set.
 */
#include "version/version.h"

#include "settings/settings.h"

namespace tb::version {

std::string ProductVersion() { return std::string(settings::kProductVersion); }

std::string ProgramVersion() {
  if (!settings::kProgramVersion.empty()) return std::string(settings::kProgramVersion);
  return ProductVersion();
}

std::string DownloadUrl() { return "https://" + std::string(settings::kWebHost) + "/downloads"; }

}  // namespace tb::version

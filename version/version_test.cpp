/*
 * Compares the version functions with the settings they read; the branch lets the test hold
 * whether or not the build sets a program version of its own.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace tb::version {
namespace {

TEST(Version, ProgramVersionFallsBackToTheServiceCode) {
  EXPECT_EQ(ProductVersion(), std::string(settings::kProductVersion));
  if (settings::kProgramVersion.empty()) {
    EXPECT_EQ(ProgramVersion(), ProductVersion());
  } else {
    EXPECT_EQ(ProgramVersion(), std::string(settings::kProgramVersion));
  }
  EXPECT_EQ(DownloadUrl(), "https://" + std::string(settings::kWebHost) + "/downloads");
}

}  // namespace
}  // namespace tb::version

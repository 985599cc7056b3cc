// The demo's sample spaces as a portal serves them: every page of a space
// needs its session, and every reading gives its unit once, beside the number.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/devportal/devportal.h"

namespace tb::devportal {
namespace {

using Json = nlohmann::json;

// The pages the program reads of a space, below its API path.
const std::vector<std::string> kPages = {
    "",
    "/dashboards/overview",
    "/dashboards/equipment",
    "/dashboards/overview/panels/level%20trend/trend?range=72h",
    "/dashboards/overview/panels/deliveries/trend?range=30d",
};

std::vector<std::string> Slugs() {
  std::vector<std::string> slugs;
  for (const auto& address : SampleAddresses())
    slugs.push_back(address.substr(address.rfind('/') + 1));
  return slugs;
}

Recorded Get(const std::string& slug, const std::string& page, bool session) {
  Recorded r;
  r.method = "GET";
  r.host = kHosts[0];
  r.target = "/api/native/v1/spaces/" + slug + page;
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  if (session) r.headers.emplace_back("Authorization", "Bearer " + kSampleSession);
  return r;
}

TEST(SampleSpaces, EveryPageOfASpaceNeedsItsSession) {
  for (const auto& slug : Slugs()) {
    for (const auto& page : kPages) {
      SCOPED_TRACE(slug + page);
      auto refused = Sample(Get(slug, page, false));
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 401);
      EXPECT_EQ(Json::parse(refused->body).value("reason", ""), "sign_in");
      auto read = Sample(Get(slug, page, true));
      ASSERT_TRUE(read);
      EXPECT_EQ(read->status, 200) << read->body;
    }
  }
}

// Every "text" below an object that names a "unit" (a panel, a stat, a trend)
// is the number alone: the page writes the unit after it.
void ExpectNoUnitInTexts(const Json& node, const std::string& unit, const std::string& where) {
  if (node.is_array()) {
    for (const auto& item : node) ExpectNoUnitInTexts(item, unit, where);
    return;
  }
  if (!node.is_object()) return;
  std::string inner = unit;
  if (auto u = node.find("unit");
      u != node.end() && u->is_string() && !u->get<std::string>().empty()) {
    inner = u->get<std::string>();
  }
  for (const auto& [key, value] : node.items()) {
    if (key == "text" && value.is_string() && !inner.empty()) {
      std::istringstream words(value.get<std::string>());
      for (std::string word; words >> word;) {
        EXPECT_NE(word, inner) << where << ": \"" << value.get<std::string>()
                               << "\" carries its unit";
      }
    } else {
      ExpectNoUnitInTexts(value, inner, where);
    }
  }
}

TEST(SampleSpaces, ReadingsGiveTheirUnitOnce) {
  for (const auto& slug : Slugs()) {
    for (const auto& page : kPages) {
      auto read = Sample(Get(slug, page, true));
      ASSERT_TRUE(read);
      const Json doc = Json::parse(read->body);
      ExpectNoUnitInTexts(doc, "", slug + page);
    }
  }
  // The walk sees the units it is to check.
  const Json overview = Json::parse(Sample(Get(Slugs()[0], "/dashboards/overview", true))->body);
  EXPECT_EQ(overview["panels"][1]["unit"], "L/h");
  EXPECT_EQ(overview["panels"][1]["reading"]["text"], "1,240");
}

}  // namespace
}  // namespace tb::devportal

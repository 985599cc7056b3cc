#include "base/units/units.h"

#include <gtest/gtest.h>

namespace tb::units {
namespace {

TEST(Units, NormalKeepsOnlyListedCustomPairsAndTurnsUnknownSystemsIntoSite) {
  Choice c{"custom", {{"temperature", "degF"}, {"pressure", "degC"}, {"speed", "m/s"}}};
  EXPECT_EQ(Normal(c), (Choice{"custom", {{"temperature", "degF"}}}));
  EXPECT_EQ(Normal(Choice{"custom", {{"flow", "Lmin"}}}), (Choice{"custom", {}}));
  for (const char* word : {"Metric", "", "imperial", "site"}) {
    EXPECT_EQ(Normal(Choice{word, {{"temperature", "K"}}}), (Choice{"site", {}})) << word;
  }
  EXPECT_EQ(Normal(Choice{"us", {{"temperature", "K"}}}), (Choice{"us", {}}));
}

TEST(Units, HeaderForEachSystem) {
  EXPECT_EQ(Header(Choice{"site", {}}), "");
  EXPECT_EQ(Header(Choice{"metric", {}}), "metric");
  EXPECT_EQ(Header(Choice{"us", {}}), "us");
  EXPECT_EQ(Header(Choice{"custom", {}}), "");
  EXPECT_EQ(Header(Choice{"custom", {{"flow", "L/min"}, {"temperature", "degF"}}}),
            "custom; temperature=degF; flow=L/min");
}

TEST(Units, ChooseCustomStartsFromWhatIsShown) {
  auto from_site = Choose(Choice{"site", {}}, "custom");
  ASSERT_TRUE(from_site);
  EXPECT_EQ(*from_site, (Choice{"custom", {}}));
  EXPECT_TRUE(Shown(*from_site).empty());

  auto from_metric = Choose(Choice{"metric", {}}, "custom");
  ASSERT_TRUE(from_metric);
  EXPECT_EQ(from_metric->custom, *Preset("metric"));

  // Leaving custom drops its units; coming back starts from the preset, not the old units.
  Choice old{"custom", {{"temperature", "K"}}};
  auto metric = Choose(old, "metric");
  ASSERT_TRUE(metric);
  EXPECT_TRUE(metric->custom.empty());
  EXPECT_EQ(Choose(*metric, "custom")->custom.at("temperature"), "degC");
  // Already custom: its units stay.
  EXPECT_EQ(*Choose(old, "custom"), old);
}

TEST(Units, ChooseRefusesUnknownWordsWithQuotedText) {
  auto r = Choose(Choice{"us", {}}, "Metric");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unknown units: \"Metric\"");
  EXPECT_TRUE(r.error().Is(kUnknownUnits));
}

TEST(Units, PickMakesTheChoiceCustom) {
  auto k = Pick(Choice{"custom", {}}, "temperature", "K");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, (Choice{"custom", {{"temperature", "K"}}}));
  EXPECT_EQ(Header(*k), "custom; temperature=K");

  auto flow = Pick(Choice{"us", {}}, "flow", "L/min");
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->custom.size(), 8u);
  EXPECT_EQ(flow->custom.at("flow"), "L/min");
  EXPECT_EQ(flow->custom.at("temperature"), "degF");
  EXPECT_EQ(Header(*flow),
            "custom; temperature=degF; pressure=psi; flow=L/min; volume=gal; mass=lb; "
            "length=ft; vibration=in/s; energy=MMBtu");

  for (auto [q, u, text] : {std::tuple{"flow", "Lmin", "unknown unit: flow \"Lmin\""},
                            std::tuple{"temperature", "kPa", "unknown unit: temperature \"kPa\""},
                            std::tuple{"speed", "m/s", "unknown unit: speed \"m/s\""}}) {
    auto r = Pick(Choice{"metric", {}}, q, u);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), text);
    EXPECT_TRUE(r.error().Is(kUnknownUnit));
  }
}

TEST(Units, ExampleFollowsTheShownTemperature) {
  auto us = ExampleOf(Choice{"us", {}});
  EXPECT_EQ(ToJson(us),
            R"({"siteValue":"138.1","siteMargin":"26.9","siteUnit":"degC","value":"280.6",)"
            R"("margin":"48.4","unit":"degF","converted":true})");
  auto kelvin = ExampleOf(Choice{"custom", {{"temperature", "K"}}});
  EXPECT_EQ(kelvin.value, "411.3");
  EXPECT_EQ(kelvin.margin, "26.9");
  EXPECT_TRUE(kelvin.converted);
  for (const char* system : {"site", "metric"}) {
    auto e = ExampleOf(Choice{system, {}});
    EXPECT_EQ(e.value, "138.1");
    EXPECT_EQ(e.unit, "degC");
    EXPECT_FALSE(e.converted);
  }
}

TEST(Units, HandsOutCopies) {
  EXPECT_FALSE(Preset("site"));
  EXPECT_FALSE(Preset("custom"));
  auto p = *Preset("metric");
  p["temperature"] = "K";
  EXPECT_EQ(Preset("metric")->at("temperature"), "degC");
  auto q = Quantities();
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q[2].units[0], (Unit{"m3/h", "m3h"}));
  q[0].units.clear();
  EXPECT_EQ(Quantities()[0].units.size(), 3u);
  std::size_t total = 0;
  for (const auto& row : Quantities()) total += row.units.size();
  EXPECT_EQ(total, 27u);
}

TEST(Units, ChoiceJsonLeavesEmptyCustomOut) {
  EXPECT_EQ(ToJson(Choice{"site", {}}), R"({"system":"site"})");
  EXPECT_EQ(ToJson(Choice{"custom", {{"flow", "m3/h"}}}),
            R"({"system":"custom","custom":{"flow":"m3/h"}})");
}

}  // namespace
}  // namespace tb::units

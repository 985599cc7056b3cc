// The about, computer, preferences and licences services driven through the
// real registry, JSON in and JSON out.
#include "services/core/settings.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "platform/desktop/desktop.h"
#include "services/core/table_test.h"
#include "settings/settings.h"
#include "version/version.h"

namespace tb::services {
namespace {

using Json = nlohmann::json;

// A login item whose answers a test sets.
class Login : public shell::LoginItem {
 public:
  Result<bool> Enabled() override {
    // An error that is set hides the value, so a test can break reading and writing separately.
    if (read) return Fail(*read);
    return on;
  }
  Result<void> SetEnabled(bool value) override {
    // Returns before `on` changes, so a failed write leaves the old state to be read back.
    if (write) return Fail(*write);
    on = value;
    return {};
  }
  bool on = false;
  std::optional<Error> read;
  std::optional<Error> write;
};

// Runs the services over a real preference store and language catalogues, with a recording browser
// and a login item that each test may replace. No development service is needed, as nothing here
// reaches the connection.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Bind(std::make_shared<Login>()); }

  // SetUp binds a plain Login; tests that need another login item call this again and rely on the
  // new bindings replacing the earlier ones.
  void Bind(std::shared_ptr<shell::LoginItem> login) {
    Register(services_, std::make_shared<About>(browser_, "maker.example.test"),
             std::make_shared<Computer>(std::move(login)),
             std::make_shared<Preferences>(store_, [this](const std::string& code) {
               // Codes are appended in call order under the lock, so a repeated report would show
               // as a second entry.
               std::lock_guard lock(mu_);
               languages_.push_back(code);
             }));
  }

  Json Call(const std::string& s, const std::string& m, const Json& args = Json::array()) {
    return CallJson(services_, s, m, args);
  }
  void Check(const std::vector<Case>& cases) { CheckCases(services_, cases); }

  testing::TempHome home_;
  // The store checks codes against the real catalogues, which is why SetLanguage refuses "xx" in
  // the Language test.
  std::shared_ptr<prefs::Store> store_ =
      prefs::Open({.has_language = [](std::string_view c) { return locales::Has(c); }});
  std::shared_ptr<Pages> browser_ = std::make_shared<Pages>();
  shell::Services services_;
  std::mutex mu_;
  std::vector<std::string> languages_;
};

TEST_F(SettingsTest, About) {
  Check({
      {"About",
       "Versions",
       Json::array(),
       {{"app", version::ProgramVersion()}, {"engine", std::string(settings::kProductVersion)}}},
      {"About", "OpenDocumentation", Json::array(), ""},
      {"About", "OpenPrivacy", Json::array(), ""},
  });
  // The fixture's host "maker.example.test" is joined with https and the fixed paths, in the order
  // of the calls.
  EXPECT_EQ(browser_->opened, (std::vector<std::string>{"https://maker.example.test/docs",
                                                        "https://maker.example.test/privacy"}));
  browser_->refuse = true;
  Check({{"About", "OpenPrivacy", Json::array(), "browser"}});
  // A build without a program version of its own shows the product version in its place; with one,
  // this check does not apply.
  if (settings::kProgramVersion.empty()) {
    EXPECT_EQ(Call("About", "Versions")["app"], std::string(settings::kProductVersion));
  }
}

// Uses the desktop's own autostart class in the temporary home in place of Login. Each change is
// followed by a read, so the table shows that the setting is really kept and can be taken back.
// The text "on" is not accepted for true.
TEST_F(SettingsTest, OpenAtLoginThroughTheAutostartFile) {
  Bind(std::make_shared<desktop::Autostart>(home_.ProgramFolder(), "app.example.test", "Tarnbrook",
                                            std::vector<std::string>{"/opt/tb/tarnbrook"}));
  Check({
      {"Computer", "GetOpenAtLogin", Json::array(), {{"supported", true}, {"on", false}}},
      {"Computer", "SetOpenAtLogin", {true}, {{"supported", true}, {"on", true}}},
      {"Computer", "GetOpenAtLogin", Json::array(), {{"supported", true}, {"on", true}}},
      {"Computer", "SetOpenAtLogin", {false}, {{"supported", true}, {"on", false}}},
      {"Computer",
       "SetOpenAtLogin",
       {"on"},
       {{"failed", "call Computer.SetOpenAtLogin: argument 1 is not true or false"}}},
  });
}

// Takes the login item through its three failures: unsupported, a failed write and a failed read.
// Only the last two may leave a warning.
TEST_F(SettingsTest, OpenAtLoginFailures) {
  auto login = std::make_shared<Login>();
  Bind(login);
  log::Capture logs;
  login->read = shell::kLoginItemUnsupported;
  Check({{"Computer", "GetOpenAtLogin", Json::array(), {{"supported", false}, {"on", false}}}});
  EXPECT_FALSE(logs.Has("open at login"));
  // Reading has to work again before the write fails; otherwise the answer would come from the
  // read error and not from the state after the write.
  login->read.reset();
  login->write = Error("the folder is read-only");
  // The write is refused, so reading back gives false although true was asked for.
  Check({{"Computer", "SetOpenAtLogin", {true}, {{"supported", true}, {"on", false}}}});
  EXPECT_TRUE(logs.Logged(log::Level::kWarn, "set open at login to true: the folder is read-only"));
  // The write error is still set but plays no part, since only a read follows.
  login->read = Error("broken");
  Check({{"Computer", "GetOpenAtLogin", Json::array(), {{"supported", true}, {"on", false}}}});
  EXPECT_TRUE(logs.Logged(log::Level::kWarn, "read open at login: broken"));
}

// Tags sit in two arrays: the outer one holds the arguments, the inner one is the single list
// argument. An empty list gives "en", and "pl-PL" finds "pl". Once "es" is stored, Language
// answers "es" for the same tags while ComputerLanguage still answers "pl".
TEST_F(SettingsTest, Language) {
  Check({
      {"Preferences", "Language", {Json::array()}, "en"},
      {"Preferences", "Language", Json::array({Json::array({"pl-PL", "en-GB"})}), "pl"},
      {"Preferences", "SetLanguage", {"es"}, nullptr},
      {"Preferences", "Language", Json::array({Json::array({"pl-PL"})}), "es"},
      {"Preferences", "ComputerLanguage", Json::array({Json::array({"pl-PL"})}), "pl"},
      {"Preferences", "SetLanguage", {"xx"}, {{"failed", "unknown language: \"xx\""}}},
      {"Preferences",
       "Language",
       {"pl"},
       {{"failed", "call Preferences.Language: argument 1 is not a list of the expected values"}}},
      {"Preferences",
       "Language",
       Json::array({Json::array({"pl", 3})}),
       {{"failed", "call Preferences.Language: argument 1 is not a list of the expected values"}}},
  });
  // Three entries for the three Language calls that succeeded. ComputerLanguage and the refused
  // calls must not report a language.
  EXPECT_EQ(languages_, (std::vector<std::string>{"en", "pl", "es"}));
  auto list = Call("Preferences", "Languages");
  ASSERT_TRUE(list.is_array()) << list.dump();
  EXPECT_EQ(list[0], (Json{{"code", "en"}, {"name", "English"}}));
}

// A setter that succeeds answers null. The number 1 is not taken for true, and the refusal leaves
// the earlier value in place.
TEST_F(SettingsTest, StoredPreferences) {
  Check({
      {"Preferences", "SetQuitOnClose", {true}, nullptr},
      {"Preferences",
       "SetQuitOnClose",
       {1},
       {{"failed", "call Preferences.SetQuitOnClose: argument 1 is not true or false"}}},
  });
  auto got = Call("Preferences", "Get");
  EXPECT_EQ(got, prefs::ToJson(store_->Get()));
  EXPECT_EQ(got["quitOnClose"], true);
}

// Follows one choice through its stages: the starting "site", then "metric", then "custom" with a
// single unit changed.
TEST_F(SettingsTest, Units) {
  auto view = Call("Preferences", "Units");
  // At the start the choice has no custom part, so the whole object is just the system, and no
  // units are shown in place of the site's.
  EXPECT_EQ(view["choice"], (Json{{"system", "site"}}));
  EXPECT_EQ(view["shown"], Json::object());
  EXPECT_EQ(view["quantities"].size(), units::Quantities().size());
  EXPECT_EQ(view["metric"], Json(*units::Preset("metric")));
  EXPECT_EQ(view["us"], Json(*units::Preset("us")));
  for (const char* key :
       {"siteValue", "siteMargin", "siteUnit", "value", "margin", "unit", "converted"}) {
    EXPECT_TRUE(view["example"].contains(key)) << key;
  }

  Check({
      {"Preferences", "SetUnitsSystem", {"metric"}, nullptr},
      {"Preferences", "SetUnitsSystem", {"imperial"}, {{"failed", "unknown units: \"imperial\""}}},
  });
  EXPECT_EQ(store_->Units().system, "metric");
  Check({{"Preferences", "SetUnitsSystem", {"custom"}, nullptr}});
  // Going to custom starts from the units in use, here the metric preset, so the user changes
  // single units and does not begin with an empty map.
  EXPECT_EQ(store_->Units(), (units::Choice{"custom", *units::Preset("metric")}));

  const auto quantities = units::Quantities();
  const auto& q = quantities.front();
  // Takes a unit from the table itself, the last one of the first quantity, so the test does not
  // depend on which units exist.
  const auto& unit = q.units.back().id;
  Check({{"Preferences", "SetUnit", {q.quantity, unit}, nullptr}});
  EXPECT_EQ(Call("Preferences", "Units")["shown"][q.quantity], unit);
  auto refused = Call("Preferences", "SetUnit", {q.quantity, "furlongs"});
  EXPECT_TRUE(refused.contains("failed")) << refused.dump();
  // The refused unit must not have replaced the one picked before it.
  EXPECT_EQ(store_->Units().custom.at(q.quantity), unit);
}

// Each row has to fail before its method runs, so the state is compared before and after. Too many
// arguments are refused as well as too few, and a single text is not accepted where a list is
// expected. The OpenPrivacy row shows that the page cannot hand in an address of its own.
TEST_F(SettingsTest, MalformedArgumentsAreNamedAndReachNoMethod) {
  auto login = std::make_shared<Login>();
  Bind(login);
  auto failed = [](std::string text) { return Json{{"failed", std::move(text)}}; };
  const prefs::Preferences before = store_->Get();
  Check({
      {"Computer",
       "SetOpenAtLogin",
       {nullptr},
       failed("call Computer.SetOpenAtLogin: argument 1 is not true or false")},
      {"Computer",
       "SetOpenAtLogin",
       {true, true},
       failed("call Computer.SetOpenAtLogin: takes 1 argument, not 2")},
      {"Preferences", "SetLanguage", Json::array(),
       failed("call Preferences.SetLanguage: argument 1 is missing")},
      {"Preferences",
       "SetUnit",
       {"temperature"},
       failed("call Preferences.SetUnit: argument 2 is missing")},
      {"Preferences",
       "SetUnitsSystem",
       {Json::array({"metric"})},
       failed("call Preferences.SetUnitsSystem: argument 1 is not a text")},
      {"Preferences",
       "ComputerLanguage",
       {"pl"},
       failed(
           "call Preferences.ComputerLanguage: argument 1 is not a list of the expected values")},
      {"About",
       "OpenPrivacy",
       {"https://elsewhere.example"},
       failed("call About.OpenPrivacy: takes 0 arguments, not 1")},
  });
  // The refused calls carried true, so `on` would have changed had one got through.
  EXPECT_FALSE(login->on);
  EXPECT_EQ(prefs::ToJson(store_->Get()), prefs::ToJson(before));
  EXPECT_TRUE(browser_->opened.empty());
  std::lock_guard lock(mu_);
  EXPECT_TRUE(languages_.empty());
}

TEST_F(SettingsTest, LicencesListsTheEmbeddedNotices) {
  auto list = Call("Licences", "List");
  // Null, the answer when there are no notices, also fails here. The output is cut to 200
  // characters because licence texts are long.
  ASSERT_TRUE(list.is_array()) << list.dump().substr(0, 200);
  ASSERT_FALSE(list.empty());
  for (const auto& n : list) {
    for (const char* key : {"name", "version", "licence", "text"}) {
      EXPECT_TRUE(n[key].is_string()) << key;
    }
  }
}

}  // namespace
}  // namespace tb::services

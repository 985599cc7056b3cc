// The language when the user has chosen none: the real page in the main
// window reports the computer's languages as the environment names them
// (LANGUAGE and LC_MESSAGES included) and the program resolves from that
// list. WebKit's processes read the environment they start with, so each
// environment runs in a process of its own, with real locales built for the
// run: the C library reads a locale it cannot load as the plain one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/window.h"
#include "base/files/files.h"
#include "base/testing/testing.h"
#include "frontend/page.h"
#include "internal/prefs/prefs.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/shell/page.h"
#include "services/core/settings.h"
#include "tools/devservice/devservice.h"

namespace tb::app {
namespace {

using nlohmann::json;

// The child's side names the file its findings go to.
constexpr const char* kOutVariable = "TB_LANGUAGE_TEST_OUT";

// The locales the cases name, compiled once for the whole suite.
class Locales {
 public:
  Locales() {
    for (const char* name : {"es_ES", "pl_PL"}) {
      std::string out = dir_ / (std::string(name) + ".UTF-8");
      const char* argv[] = {"localedef", "-i", name, "-f", "UTF-8", out.c_str(), nullptr};
      gint status = 0;
      GError* err = nullptr;
      if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                        nullptr, nullptr, nullptr, &status, &err)) {
        problem_ = err->message;
        g_error_free(err);
        return;
      }
      // Warnings about the locale's sources still leave it usable.
      if (!std::filesystem::exists(out + "/LC_MESSAGES")) {
        problem_ = fmt::format("localedef made no {}", out);
        return;
      }
    }
  }
  const std::string& path() const { return dir_.path(); }
  const std::string& problem() const { return problem_; }

 private:
  testing::TempDir dir_;
  std::string problem_;
};

// This process's environment without any locale variable, then `set`.
std::vector<std::string> Environment(const std::map<std::string, std::string>& set) {
  return testing::EnvironmentWith({set.begin(), set.end()}, [](std::string_view name) {
    return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
  });
}

// How a language tag reads whatever the case and separator it was written with.
std::string Folded(std::string tag) {
  std::ranges::replace(tag, '_', '-');
  std::ranges::transform(tag, tag.begin(), [](unsigned char c) { return std::tolower(c); });
  return tag;
}

class LanguageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") != nullptr) locales_ = new Locales;
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }
  void SetUp() override {
    if (locales_ == nullptr) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(locales_->problem().empty()) << locales_->problem();
  }
  static inline Locales* locales_ = nullptr;
};

TEST_F(LanguageTest, TheWindowReportsTheLanguagesTheUserSet) {
  struct Case {
    std::map<std::string, std::string> env;
    // The one language the page reports (WebKit shows it no more), in any
    // case and with either separator.
    std::string reported;
    std::string resolved;
  };
  const Case cases[] = {
      // LANGUAGE comes before the locale, as it does for every program's texts.
      {{{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", "pl"}}, "pl", "pl"},
      // The first that a catalogue has goes to the page.
      {{{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", "fr:pl_PL:es"}}, "pl-PL", "pl"},
      {{{"LANG", "pl_PL.UTF-8"}, {"LANGUAGE", "fr:de"}}, "fr", "en"},
      // The messages' locale, not the one the others follow.
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "pl_PL.UTF-8"}}, "pl-PL", "pl"},
      {{{"LANG", "C.UTF-8"}, {"LC_CTYPE", "pl_PL.UTF-8"}}, "en-US", "en"},
      // LC_ALL over every other locale variable...
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LC_ALL", "pl_PL.UTF-8"}},
       "pl-PL",
       "pl"},
      // ...and the plain locale quiets LANGUAGE.
      {{{"LANG", "es_ES.UTF-8"}, {"LC_ALL", "C"}, {"LANGUAGE", "pl"}}, "en-US", "en"},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "pl"}}, "en-US", "en"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    std::string out = dir / "found.json";
    std::filesystem::remove(out);
    auto set = c.env;
    set["LOCPATH"] = locales_->path();
    set[kOutVariable] = out;
    auto run = gtk::RunSelf("LanguageChild.*", Environment(set));
    ASSERT_TRUE(run.ok) << run.said;

    auto found = files::ReadFile(out);
    ASSERT_TRUE(found) << run.said;
    json j = json::parse(*found);
    std::vector<std::string> reported;
    for (const auto& tag : j.at("reported")) reported.push_back(Folded(tag));
    EXPECT_EQ(reported, std::vector{Folded(c.reported)}) << j.dump();
    EXPECT_EQ(j.at("resolved"), c.resolved);
  }
}

// In a process of its own, started by the test above: the program's main
// window and page, with the program's language resolution answering the
// page and nothing stored. Writes what the page reported and what the
// program resolved.
TEST(LanguageChild, ReportsWhatThePageAsked) {
  const char* out = std::getenv(kOutVariable);
  if (out == nullptr) GTEST_SKIP() << "started by LanguageTest in an environment of its own";
  gtk::Shell* shell = gtk::TheShell();
  ASSERT_NE(shell, nullptr);

  std::mutex mu;
  json reported;
  std::string resolved;
  auto preferences =
      std::make_shared<services::Preferences>(prefs::Open({}), [&](const std::string& code) {
        std::lock_guard lock(mu);
        resolved = code;
      });
  auto services = std::make_shared<shell::Services>();
  services->Bind("Preferences", "Language", [&](const std::vector<std::string>& computer) {
    {
      std::lock_guard lock(mu);
      reported = computer;
    }
    return preferences->Language(computer);
  });
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());
  workers::Pool pool;
  auto window =
      gtk::WebWindow::Create(*shell, MainWindowOptions(nullptr, {}), assets, services, pool);
  ASSERT_TRUE(window) << window.error().Text();
  ASSERT_TRUE(gtk::PumpUntil([&] {
    std::lock_guard lock(mu);
    return !resolved.empty();
  })) << "the page never asked for its language";
  std::lock_guard lock(mu);
  std::ofstream(out) << json{{"reported", reported}, {"resolved", resolved}}.dump();
}

// The whole program, as the user who set LANGUAGE over a Spanish locale
// starts it: the widgets are told Polish.
TEST_F(LanguageTest, TheProgramTellsTheWidgetsTheLanguageTheWindowReported) {
  testing::TempDir dir;
  devservice::Service service({.socket_path = dir / "service.sock"});
  ASSERT_TRUE(service.Start().has_value());
  // The program keeps the widgets only where their program is installed.
  std::filesystem::create_directory(dir / "bin");
  std::ofstream(dir / "bin/tarnbrook-widgets") << "#!/bin/sh\n";
  ASSERT_EQ(chmod((dir / "bin/tarnbrook-widgets").c_str(), 0755), 0);

  auto env = Environment({{"LOCPATH", locales_->path()},
                          {"LANG", "es_ES.UTF-8"},
                          {"LANGUAGE", "pl"},
                          {"XDG_CONFIG_HOME", dir / "config"},
                          {"PATH", dir / "bin:" + std::string(std::getenv("PATH"))}});
  auto envp = testing::Pointers(env);
  std::string address = service.Address();
  const char* argv[] = {TB_PROGRAM, "--daemon-addr", address.c_str(), nullptr};
  GPid pid = 0;
  GError* err = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), envp.data(),
                            G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &err))
      << err->message;

  // The widgets hear English until the page has reported.
  std::string state = dir / "config/tarnbrook/widgets/state.json";
  std::string language;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = files::ReadFile(state)) {
      json j = json::parse(*text, nullptr, false);
      if (j.is_object()) language = j.value("language", "");
      if (language != "en") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  g_spawn_close_pid(pid);
  EXPECT_EQ(language, "pl");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tb::app

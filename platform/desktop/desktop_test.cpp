#include "platform/desktop/desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files/files.h"
#include "base/ownenv/ownenv.h"
#include "base/quote/quote.h"
#include "base/testing/testing.h"

namespace tb::desktop {
namespace {

using tb::testing::ScopedEnv;
using tb::testing::TempDir;

TEST(Opener, RefusesEverythingButWebPages) {
  std::vector<std::string> launched;
  Opener opener([&](const std::string& url) -> Result<void> {
    launched.push_back(url);
    return {};
  });
  struct Case {
    std::string url, want;
  } refused[] = {
      {"file:///etc/passwd", R"(open a "file" page: only web pages are opened)"},
      {"javascript:alert(1)", R"(open a "javascript" page: only web pages are opened)"},
      {"FILE:///etc/passwd", R"(open a "FILE" page: only web pages are opened)"},
      {"ftp://example.test/x", R"(open a "ftp" page: only web pages are opened)"},
      {"tarnbrook://open-space", R"(open a "tarnbrook" page: only web pages are opened)"},
  };
  for (const auto& c : refused) {
    auto r = opener.Open(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto unparsable = opener.Open("no scheme here");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().Text(), "open the page: its address is not a URL");
  EXPECT_TRUE(launched.empty());

  for (std::string url :
       {"https://example.test/a?b=c", "http://127.0.0.1:8080/", "HTTPS://X.test/"}) {
    EXPECT_TRUE(opener.Open(url)) << url;
  }
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.test/a?b=c",
                                                "http://127.0.0.1:8080/", "HTTPS://X.test/"}));
}

// A sign-in page's address carries the user's code: no failure names the
// address, however it is written and whatever the launcher says.
TEST(Opener, FailuresNeverNameTheAddress) {
  Opener opener([](const std::string& url) -> Result<void> {
    return Fail(fmt::format("no browser took {} ({})", url, Quote(url)));
  });
  for (std::string url : {"https://login.example.test/device?user_code=WXYZ-2468",
                          "https://login.example.test/device\x7f?user_code=WXYZ-2468",
                          "https://login.example.test/device?user_code=WXYZ 2468\n",
                          "https://login.example.test:8443/d?c=WXYZ\"", "https:WXYZ-2468",
                          "https//login.example.test/?WXYZ-2468"}) {
    auto r = opener.Open(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().Text().find("WXYZ"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(opener.Open("https://login.example.test/device?user_code=WXYZ-2468").error().Text(),
            "open a page on https://login.example.test: no browser took the page (\"the page\")");
}

// The handler gets the address as one argument, and the user's environment:
// not the settings the program made for itself (the resident's GDK_GL, which
// would start a browser without GL).
TEST(Opener, HandsHttpsToTheDesktopsHandlerAsOneArgumentInTheUsersEnvironment) {
  // GIO reads the user's folders once per process: this is the only test here
  // that asks it, and it points them at a temporary place first.
  TempDir dir;
  std::filesystem::create_directories(dir / "data/applications");
  std::filesystem::create_directories(dir / "config");
  std::string out = dir / "args.txt";
  std::string recorder = dir / "recorder.sh";
  {
    std::ofstream f(recorder);
    f << "#!/bin/sh\nenv > '" << out << ".env'\nprintf '%s\\n' \"$#\" \"$@\" > '" << out
      << ".tmp' && mv '" << out << ".tmp' '" << out << "'\n";
  }
  chmod(recorder.c_str(), 0755);
  {
    std::ofstream f(dir / "data/applications/tb-test-browser.desktop");
    f << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << DesktopExec({recorder})
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  }
  {
    std::ofstream f(dir / "config/mimeapps.list");
    f << "[Default Applications]\nx-scheme-handler/https=tb-test-browser.desktop\n"
         "x-scheme-handler/http=tb-test-browser.desktop\n";
  }
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  // The user has a setting the program replaces, and none of one it makes.
  ScopedEnv user_jit("JSC_useJIT", "1");
  ScopedEnv user_gl("GDK_GL", std::nullopt);
  ownenv::Set("JSC_useJIT", "0");
  ownenv::Set("GDK_GL", "disable");

  // A shell would run the command substitution and split at the semicolon.
  const std::string url = "https://example.test/p?q=$(touch%20pwned);x=`id`&y='z'";
  Opener opener;
  auto r = opener.Open(url);
  ASSERT_TRUE(r) << r.error().Text();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto got = files::ReadFile(out);
  ASSERT_TRUE(got) << "the handler never ran";
  EXPECT_EQ(*got, "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  auto env = files::ReadFile(out + ".env");
  ASSERT_TRUE(env);
  EXPECT_NE(("\n" + *env).find("\nJSC_useJIT=1\n"), std::string::npos) << *env;
  EXPECT_EQ(env->find("GDK_GL="), std::string::npos) << *env;
}

TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"/usr/bin/tarnbrook"}, "/usr/bin/tarnbrook"},
      {{"/opt/My Apps/tarnbrook"}, R"("/opt/My Apps/tarnbrook")"},
      // Inside quotes ", `, $ and \ get a backslash; the string escape then doubles it.
      {{"/opt/a\"b"}, R"("/opt/a\\"b")"},
      {{"/opt/$HOME/x"}, R"("/opt/\\$HOME/x")"},
      {{"/opt/back\\slash"}, R"("/opt/back\\\\slash")"},
      {{"/opt/a/x", "50%"}, "/opt/a/x 50%%"},
      // GLib would look for the program with its %% doubled.
      {{"/opt/50%/x", "-v"}, R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" /opt/50%%/x -v)"},
      {{"/opt/it's"}, R"("/opt/it's")"},
      {{"/opt/new\nline"}, R"("/opt/new\nline")"},
      {{"/usr/bin/tarnbrook", "--log-level", "debug"}, "/usr/bin/tarnbrook --log-level debug"},
      {{"/usr/bin/tarnbrook", ""}, R"(/usr/bin/tarnbrook "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExec(c.argv), c.want) << c.argv[0];
}

TEST(Autostart, WritesAndRemovesTheDesktopFile) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  Autostart login(files::ProgramFolder().value(), "app.tarnbrook.desktop", "Tarnbrook",
                  {"/opt/Tarn Brook/tarnbrook"});
  const std::string path = dir / "config/autostart/app.tarnbrook.desktop.desktop";
  EXPECT_EQ(login.Path().value(), path);

  EXPECT_EQ(login.Enabled().value(), false);
  ASSERT_TRUE(login.SetEnabled(true));
  EXPECT_EQ(login.Enabled().value(), true);
  EXPECT_EQ(files::ReadFile(path).value(),
            "[Desktop Entry]\nType=Application\nName=Tarnbrook\n"
            "Exec=\"/opt/Tarn Brook/tarnbrook\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Written atomically: nothing but the file is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(dir / "config/autostart")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  ASSERT_TRUE(login.SetEnabled(true));  // again: still one file
  ASSERT_TRUE(login.SetEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(login.Enabled().value(), false);
  EXPECT_TRUE(login.SetEnabled(false)) << "turning it off twice is not an error";
}

// The session reads the entry as GLib does and starts the program by the
// path written, however awkward the folder it lies in; desktop-file-validate
// accepts every such entry.
TEST(Autostart, StartsTheProgramAtTheExactPathWritten) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  const std::string started = dir / "started";
  const std::string folders[] = {
      "with space",       "double\"quote", "single'quote",  "dollar$HOME",         "grave`id`",
      "back\\slash",      "50%",           "%u field code", "semi;colon&amp|pipe", "~tilde#hash",
      "angle<>(paren)*?", "new\nline",     "equals=sign",
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(dir / folder);
    const std::string program = dir / (folder + "/tarnbrook");
    {
      std::ofstream f(program);
      f << "#!/bin/sh\nprintf '%s' \"$0\" > '" << started << ".tmp' && mv '" << started << ".tmp' '"
        << started << "'\n";
    }
    chmod(program.c_str(), 0755);
    Autostart login(files::ProgramFolder().value(), "app.tarnbrook.desktop", "Tarnbrook",
                    {program});
    ASSERT_TRUE(login.SetEnabled(true));
    const std::string entry = login.Path().value();

    gchar* out = nullptr;
    gint status = -1;
    const char* validate[] = {"desktop-file-validate", "--no-hints", entry.c_str(), nullptr};
    ASSERT_TRUE(
        g_spawn_sync(nullptr, const_cast<char**>(validate), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out;
    EXPECT_STREQ(out, "") << files::ReadFile(entry).value_or("");
    g_free(out);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << files::ReadFile(entry).value_or("");
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(info);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(files::ReadFile(started).value_or("(never started)"), program);
    std::filesystem::remove(started);
  }
}

// The session starts an entry it reaches through a link (a dotfile manager's,
// say), so a link to one reads as on, and a dangling one as off.
TEST(Autostart, AnEntryReachedThroughALinkIsOn) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  Autostart login(files::ProgramFolder().value(), "app.tarnbrook.desktop", "Tarnbrook", {"/x"});
  const std::string path = login.Path().value();
  std::filesystem::create_directories(dir / "config/autostart");
  std::filesystem::create_symlink(dir / "dotfiles/tarnbrook.desktop", path);
  EXPECT_EQ(login.Enabled().value(), false);
  std::filesystem::create_directories(dir / "dotfiles");
  ASSERT_TRUE(files::ReplaceFile(dir / "dotfiles/tarnbrook.desktop", "[Desktop Entry]\n"));
  EXPECT_EQ(login.Enabled().value(), true);
}

TEST(Autostart, FallsBackToTheHomeWhenTheConfigFolderIsNotAbsolute) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  Autostart login(files::ProgramFolder().value(), "app.tarnbrook.desktop", "Tarnbrook", {"/x"});
  EXPECT_EQ(login.Path().value(), dir / ".config/autostart/app.tarnbrook.desktop.desktop");
}

TEST(Autostart, WithoutAConfigurationFolderNothingIsWritten) {
  Autostart login("", "app.tarnbrook.desktop", "Tarnbrook", {"/x"});
  EXPECT_FALSE(login.Path());
  EXPECT_FALSE(login.Enabled());
  EXPECT_FALSE(login.SetEnabled(true));
}

TEST(SystemHost, KnowsTheProgramAndItsUser) {
  SystemHost host;
  auto exe = host.ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Text();
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "desktop_test");
  auto name = host.UserName();
  ASSERT_TRUE(name) << name.error().Text();
  EXPECT_FALSE(name->empty());
}

// The program writes its own path for the session to start, as a copy of it
// started from a folder off the PATH reads it: there while it runs, and the
// same path once an upgrade has replaced it or it has been removed. Each case
// runs in a copy of this test program (SystemHostChild below).
TEST(SystemHost, TheProgramsOwnPathEvenOnceReplaced) {
  TempDir dir;
  const std::string copy = dir / "tarn brook/desktop_test";
  std::filesystem::create_directories(dir / "tarn brook");
  for (const char* change : {"none", "replaced", "removed"}) {
    SCOPED_TRACE(change);
    std::filesystem::remove(copy);
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string out = dir / "command";
    ScopedEnv out_env("TB_DESKTOP_TEST_OUT", out);
    ScopedEnv change_env("TB_DESKTOP_TEST_CHANGE", change);
    const char* argv[] = {copy.c_str(), "--gtest_filter=SystemHostChild.*", nullptr};
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(files::ReadFile(out).value_or("(nothing written)"), copy);
  }
}

TEST(SystemHostChild, WritesTheCommandAfterTheChange) {
  const char* out = std::getenv("TB_DESKTOP_TEST_OUT");
  const char* change = std::getenv("TB_DESKTOP_TEST_CHANGE");
  if (out == nullptr || change == nullptr) GTEST_SKIP() << "started by SystemHost's test";
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  if (std::string_view(change) != "none") std::filesystem::remove(self);
  if (std::string_view(change) == "replaced") std::ofstream(self) << "the new version\n";
  const auto command = ThisProgramCommand("tarnbrook");
  ASSERT_EQ(command.size(), 1u);
  ASSERT_TRUE(files::ReplaceFile(out, command[0]));
}

}  // namespace
}  // namespace tb::desktop

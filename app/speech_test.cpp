// WebKit as the window process runs it, with the speech synthesizer's
// stand-ins in place of the synthesizer (app/CMakeLists.txt): this program
// loads them by its run path, the web and network processes by the search
// path this process hands them, and a page that asks for voices and speaks
// lives on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/pagecall.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/webprocess.h"
#include "settings/settings.h"

namespace tb::app {
namespace {

namespace fs = std::filesystem;

// The speech synthesizer's libraries that `pid` maps, by path.
std::set<fs::path> SpeechLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<fs::path> found;
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find('/');
    if (at == std::string::npos) continue;
    fs::path path = line.substr(at);
    if (path.filename().string().starts_with("libflite")) found.insert(path);
  }
  return found;
}

std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Every library of the speech synthesizer that `pid` maps is a stand-in,
// and it maps some.
void ExpectStandIns(pid_t pid, const fs::path& folder, const std::string& who) {
  auto libraries = SpeechLibraries(pid);
  EXPECT_FALSE(libraries.empty()) << who << " maps nothing of the speech synthesizer";
  for (const auto& library : libraries) {
    EXPECT_EQ(library.parent_path(), folder) << who << " maps " << library;
  }
}

// The voices, once WebKit has them, and what comes of speaking with the
// first; a page may wait for either as long as it likes, this one not (the
// page call itself gives up after 30 s).
constexpr char kSpeak[] = R"(
  const voices = await new Promise((resolve) => {
    if (speechSynthesis.getVoices().length > 0) return resolve(speechSynthesis.getVoices());
    speechSynthesis.addEventListener("voiceschanged", () => resolve(speechSynthesis.getVoices()));
    setTimeout(() => resolve(speechSynthesis.getVoices()), 10000);
  });
  const spoken = await new Promise((resolve) => {
    const utterance = new SpeechSynthesisUtterance("Nothing to be heard");
    if (voices.length > 0) utterance.voice = voices[0];
    utterance.onend = () => resolve("end");
    utterance.onerror = (e) => resolve("error " + e.error);
    speechSynthesis.speak(utterance);
    setTimeout(() => resolve("unfinished"), 15000);
  });
  return JSON.stringify({voices: voices.map((v) => v.name), spoken});
)";

TEST(SpeechStandInsTest, WebKitLoadsThemEverywhereAndAPageThatSpeaksLivesOn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const fs::path folder =
      fs::read_symlink("/proc/self/exe").parent_path() / std::string(settings::kSpeechStandIns);
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  ExpectStandIns(getpid(), folder, "this process");

  gtk::LoadWebProcessLibrariesBeside(settings::kSpeechStandIns);
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  bool terminated = false;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) { *static_cast<bool*>(data) = true; }),
                   &terminated);
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><p>Quiet</p>", "http://speech.test/");
  ASSERT_TRUE(gtk::PumpUntil([&] { return loaded || terminated; }));
  ASSERT_FALSE(terminated);

  const std::string answer = gtk::CallPage(view, kSpeak);
  SCOPED_TRACE(answer);
  const auto result = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(result.is_object());
  // WebKit lists a voice for each registration, whatever it answers: the
  // stand-ins' have no names. Speaking with one ends without a sound.
  ASSERT_TRUE(result["voices"].is_array());
  for (const auto& name : result["voices"]) EXPECT_EQ(name, "") << "a voice has a name";
  EXPECT_EQ(result["spoken"], "end");
  // The page is still there, and its process is the one that started.
  EXPECT_EQ(gtk::CallPage(view, "return location.href + document.body.textContent;"),
            "http://speech.test/Quiet");
  EXPECT_FALSE(terminated);

  // The web and network processes are this process's children.
  const auto children = Children(getpid());
  EXPECT_GE(children.size(), 2u);
  for (pid_t child : children) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    ExpectStandIns(child, folder, name);
  }

  gtk_widget_destroy(window);
  g_object_unref(context);
}

}  // namespace
}  // namespace tb::app

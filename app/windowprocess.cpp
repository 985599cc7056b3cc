#include "app/windowprocess.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "base/heap/heap.h"
#include "base/log/log.h"
#include "platform/gtk/channel.h"
#include "platform/gtk/place.h"

namespace tb::app {

using nlohmann::json;

namespace {

// A screen report is a few names; anything larger is not the page's.
constexpr std::size_t kMaxScreen = 1024;
// A window process that was told to end and has not, after this, is killed.
constexpr unsigned kEndGraceSeconds = 5;
// Calls of one window process in flight at once past which they are a flood,
// whose traffic leaves memory free between blocks in use that the heap keeps
// unless asked: the page's own come a few dozen at a time.
constexpr std::size_t kFlood = 256;

// Waits for `child` to end and reaps it; false when it has not ended by
// `deadline`. A child that another reaped counts as ended.
bool ReapBy(pid_t child, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pid_t got = waitpid(child, nullptr, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Once the loop has ended nothing tells this thread that a child ended
    // (GLib's watch, which would reap it, is removed): short sleeps, at
    // quit only.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  return "ended";
}

// Starts `program` as a window process; nothing, and the reason logged,
// when it cannot be.
std::optional<SpawnedWindow> SpawnWindowLogged(const std::string& program) {
  std::string error;
  auto spawned = SpawnWindow(program, &error);
  if (!spawned) log::Error("window: {}", error);
  return spawned;
}

}  // namespace

struct WindowProcess::State {
  WindowProcessOptions o;
  std::weak_ptr<State> self;
  std::atomic<bool> gone{false};

  // UI thread only.
  pid_t pid = 0;
  std::shared_ptr<gtk::Channel> channel;
  // Moves on with each window process: what an earlier one left in flight
  // carries an older number and is dropped.
  unsigned long generation = 0;
  unsigned long trimmed = 0;  // the last generation whose start was trimmed
  bool ending = false;        // this process ended it on purpose
  bool flooded = false;       // its calls came as a flood, whose backlog is not over yet
  std::string lost;           // why the channel broke, for the one line that says so
  bool shown = false;
  std::string screen = "null";
  std::string title;
  std::optional<std::pair<int, int>> size, min_size;
  // Where the window was last left, which a new window process opens it at.
  std::optional<gtk::Place> place;
  std::function<bool()> close_hook;
  unsigned end_timer = 0;
  // The window processes not reaped yet (the one that ends may not be the
  // last to have started), and the sources that reap them.
  std::map<pid_t, unsigned> watches;
  bool quit = false;  // the program quits: no process starts again
  // The context of the current window process's calls: cancelled when that
  // process ends, whatever ended it, since their answers would be dropped.
  ContextPtr call_context;
  CancelFn cancel_calls = [] {};
  // The calls of each window process still in flight, by generation: taken,
  // and their answers not yet run here.
  std::map<unsigned long, std::size_t> in_flight;

  // False when the message is more than a window process takes.
  bool Send(const json& message) {
    // Held for the call: a channel that breaks while sending lets its owner go.
    auto c = channel;
    return !c || c->Send(message);
  }
  bool Send(const json& message, const std::string& key, std::string_view text) {
    auto c = channel;
    return !c || c->Send(message, key, text);
  }

  ~State() {
    if (o.spawned) Discard(*o.spawned);
  }

  void NewCallContext() {
    cancel_calls();
    std::tie(call_context, cancel_calls) =
        Context::WithCancel(o.call_context ? o.call_context : Context::Background());
  }

  void StopEndTimer() {
    if (end_timer != 0) g_source_remove(end_timer);
    end_timer = 0;
  }

  bool Start();
  void OnMessage(unsigned long gen, json message);
  void Answered(unsigned long gen);
  void Settled();
  void Drop(const std::string& why);
  void End();
  void EndAtQuit();
  void AwaitEnd(std::chrono::milliseconds wait);
  void HideNow();
};

bool WindowProcess::State::Start() {
  if (quit) return false;
  std::optional<SpawnedWindow> spawned;
  std::swap(spawned, o.spawned);
  if (!spawned) spawned = SpawnWindowLogged(o.program);
  if (!spawned) return false;
  const pid_t child = spawned->pid;
  pid = child;
  ending = false;
  flooded = false;
  lost.clear();
  NewCallContext();
  const unsigned long gen = ++generation;
  auto weak = self;
  channel = gtk::Channel::Open(spawned->socket, {.in = kFromWindow, .out = kToWindow},
                               {.message =
                                    [weak, gen](json message) {
                                      if (auto st = weak.lock())
                                        st->OnMessage(gen, std::move(message));
                                    },
                                .ended =
                                    [weak, gen](const std::string& why) {
                                      auto st = weak.lock();
                                      if (!st || st->generation != gen) return;
                                      st->channel.reset();
                                      if (!st->ending && st->pid > 0) {
                                        st->lost = why;
                                        kill(st->pid, SIGKILL);
                                      }
                                    },
                                .drained =
                                    [weak, gen] {
                                      auto st = weak.lock();
                                      if (st && st->generation == gen) st->Settled();
                                    }});
  watches[child] = g_child_watch_add_full(
      G_PRIORITY_DEFAULT, child,
      [](GPid pid, gint status, gpointer data) {
        auto& [st, gen] = *static_cast<std::pair<std::shared_ptr<State>, unsigned long>*>(data);
        g_spawn_close_pid(pid);
        st->watches.erase(pid);
        if (st->generation != gen) return;
        if (st->ending) {
          log::Debug("window: the window process ended");
        } else {
          log::Warn(
              "window: the window process ended unexpectedly ({}{}{}); the next show starts a new "
              "one",
              Describe(status), st->lost.empty() ? "" : ": ", st->lost);
        }
        if (st->channel) st->channel->Close();
        st->channel.reset();
        st->pid = 0;
        ++st->generation;
        st->cancel_calls();
        // What its traffic left freed (its channel's buffers, the answers
        // posted for it: tens of MiB from one that sent calls faster than it
        // read their answers) the heap keeps unless asked; asked once the
        // answers posted for it have been dropped, and again once the last
        // of its calls still running has answered (Answered).
        st->o.shell->Post([] { heap::Trim(); });
      },
      new std::pair<std::shared_ptr<State>, unsigned long>(self.lock(), gen),
      [](gpointer data) {
        delete static_cast<std::pair<std::shared_ptr<State>, unsigned long>*>(data);
      });
  log::Debug("window: the window process started (pid {})", child);
  json screen_value = json::parse(screen, nullptr, false);
  json start = {{"logLevel", o.log_level},
                {"screen", screen_value.is_discarded() ? json(nullptr) : screen_value},
                {"shown", shown}};
  if (place) start["place"] = gtk::ToJson(*place);
  Send({{"start", std::move(start)}});
  if (!title.empty()) Send({{"title", title}});
  if (size) Send({{"size", {size->first, size->second}}});
  if (min_size) Send({{"minSize", {min_size->first, min_size->second}}});
  return true;
}

void WindowProcess::State::OnMessage(unsigned long gen, json m) {
  if (gen != generation) return;
  auto text = [&](const char* key) -> const std::string* {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (m.size() == 4 && m.contains("call")) {
    const auto& id = m["call"];
    const std::string* service = text("service");
    const std::string* method = text("method");
    auto args = m.find("args");
    if (!id.is_number_unsigned() || service == nullptr || method == nullptr || args == m.end() ||
        !args->is_array()) {
      return Drop("a call that is not one");
    }
    shell::CallMessage call{
        .token = {}, .service = *service, .method = *method, .args = std::move(*args)};
    auto answer = [st = self.lock(), gen, id = id.get<std::uint64_t>(),
                   name = call.service + "." + call.method](std::string reply) mutable {
      gtk::Shell* shell = st->o.shell;
      shell->Post([st = std::move(st), gen, id, name = std::move(name), reply = std::move(reply)] {
        // The window process that asked may have gone meanwhile.
        if (st->generation == gen && !st->Send({{"answer", id}}, "reply", reply)) {
          log::Warn("window: the answer to {} is too long for the window; it gets a failure", name);
          st->Send({{"answer", id}}, "reply",
                   shell::ReplyText(Fail(fmt::format("call {}: the answer is too long", name))));
        }
        st->Answered(gen);
      });
    };
    if (++in_flight[gen] > kFlood) flooded = true;
    if (!o.calls) {
      return answer(shell::BusyReply(call));
    }
    o.calls->Call(call_context, std::move(call), std::move(answer));
    return;
  }
  if (m.size() != 1) return Drop("a message that is not one");
  if (m.contains("screen")) {
    std::string screen_text = m["screen"].dump(-1, ' ', false, json::error_handler_t::replace);
    if (screen_text.size() > kMaxScreen) return Drop("a screen report too long");
    log::Debug("window: the page shows {}", screen_text);
    screen = std::move(screen_text);
    if (trimmed != generation) {
      // The page's first report follows its start, whose answers leave
      // freed memory behind that the heap keeps unless asked: about 1.5 MiB.
      trimmed = generation;
      heap::Trim();
    }
  } else if (m.contains("place")) {
    auto place_now = gtk::PlaceFromJson(m["place"]);
    if (!place_now) return Drop("a place that is none");
    log::Debug("window: the window was left at {}", m["place"].dump());
    place = place_now;
    // Newer than any size the program asked for before.
    size.reset();
  } else if (m.contains("close")) {
    if (!close_hook || close_hook()) HideNow();
  } else if (const std::string* url = text("open")) {
    if (o.external) o.external(*url);
  } else {
    Drop("a message that is not one");
  }
}

void WindowProcess::State::Answered(unsigned long gen) {
  auto it = in_flight.find(gen);
  if (it == in_flight.end() || --it->second > 0) return;
  in_flight.erase(it);
  // The last answer for a window process that has gone: what its calls held
  // is free once this answer has been dropped, and no trim at its end saw it
  // (a flood's calls still running on the pool then: some MiB of answers).
  if (gen != generation) {
    o.shell->Post([] { heap::Trim(); });
  } else {
    Settled();
  }
}

void WindowProcess::State::Settled() {
  // A flood from a window process that stays is over once its calls have
  // all answered and their answers have all gone to it: what it held lies
  // free among blocks still in use (the answers posted here, the pool's),
  // and goes back now, not as the process ends. Nothing waits for a time:
  // an idle program wakes for nothing.
  if (!flooded || in_flight.contains(generation) || (channel && channel->Waiting() > 0)) return;
  flooded = false;
  o.shell->Post([] { heap::Trim(); });
}

void WindowProcess::State::Drop(const std::string& why) {
  if (pid <= 0) return;
  lost = "it sent " + why;
  cancel_calls();
  if (channel) channel->Close();
  channel.reset();
  kill(pid, SIGKILL);
}

void WindowProcess::State::End() {
  StopEndTimer();
  if (pid <= 0 || ending) return;
  ending = true;
  cancel_calls();
  // The window process ends when it reads the end of the socket; one that
  // does not is killed after a while.
  if (channel) channel->Close();
  channel.reset();
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kEndGraceSeconds,
      [](gpointer data) -> gboolean {
        auto& [st, gen] = *static_cast<std::pair<std::shared_ptr<State>, unsigned long>*>(data);
        if (st->generation == gen && st->pid > 0) kill(st->pid, SIGKILL);
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::shared_ptr<State>, unsigned long>(self.lock(), generation),
      [](gpointer data) {
        delete static_cast<std::pair<std::shared_ptr<State>, unsigned long>*>(data);
      });
  log::Debug("window: the window stayed closed; its process ends");
}

void WindowProcess::State::EndAtQuit() {
  quit = true;
  StopEndTimer();
  // The loop has ended, and the sources that would reap the processes with
  // it: AwaitEnd reaps them, and nothing else may.
  for (auto& [child, watch] : watches) {
    if (watch != 0) g_source_remove(watch);
    watch = 0;
  }
  if (pid <= 0) return;
  ending = true;
  cancel_calls();
  if (channel) channel->Close();
  channel.reset();
}

void WindowProcess::State::AwaitEnd(std::chrono::milliseconds wait) {
  EndAtQuit();
  pid = 0;
  ++generation;
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + wait;
  for (const auto& [child, watch] : std::exchange(watches, {})) {
    if (ReapBy(child, deadline)) {
      log::Debug("stop: the window process has ended");
      continue;
    }
    kill(child, SIGKILL);
    // A process stuck in the kernel ends only when it leaves it: the
    // program does not wait for that.
    const bool reaped = ReapBy(child, steady_clock::now() + std::chrono::seconds(1));
    log::Warn("window: the window process had not ended {} ms after the program asked; {}",
              wait.count(), reaped ? "killed" : "killed, and left to end");
  }
}

void WindowProcess::State::HideNow() {
  shown = false;
  Send({{"hide", true}});
  StopEndTimer();
  if (pid <= 0) return;
  auto ms = std::max<long long>(0, o.end_after.count());
  end_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<long long>(ms, G_MAXUINT)),
      [](gpointer data) -> gboolean {
        State* st = static_cast<std::shared_ptr<State>*>(data)->get();
        st->end_timer = 0;
        if (!st->shown) st->End();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(self.lock()),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

namespace {

using State = WindowProcess::State;

// Runs fn on the UI thread: at once when called there, else posted. Posted
// work holds the state, so it may outlive the window object.
void OnUi(const std::shared_ptr<State>& st, std::function<void(State*)> fn) {
  if (st->o.shell->OnUiThread()) return fn(st.get());
  st->o.shell->Post([st, fn = std::move(fn)] { fn(st.get()); });
}

}  // namespace

std::shared_ptr<WindowProcess> WindowProcess::Create(WindowProcessOptions options) {
  auto st = std::make_shared<State>();
  st->self = st;
  st->o = std::move(options);
  return std::shared_ptr<WindowProcess>(new WindowProcess(std::move(st)));
}

WindowProcess::~WindowProcess() {
  state_->gone = true;
  OnUi(state_, [](State* st) {
    st->StopEndTimer();
    st->shown = false;
    st->End();
  });
}

void WindowProcess::EndAtQuit() { state_->EndAtQuit(); }

void WindowProcess::AwaitEnd(std::chrono::milliseconds wait) { state_->AwaitEnd(wait); }

void WindowProcess::SetCalls(std::shared_ptr<shell::Calls> calls, ContextPtr call_context) {
  OnUi(state_, [calls = std::move(calls), call_context = std::move(call_context)](State* st) {
    st->o.calls = calls;
    st->o.call_context = call_context;
    if (st->pid > 0 && !st->ending) st->NewCallContext();
  });
}

void WindowProcess::Show() {
  OnUi(state_, [](State* st) {
    st->StopEndTimer();
    st->shown = true;
    if (st->pid > 0 && !st->ending) {
      st->Send({{"show", true}});
      return;
    }
    st->Start();
  });
}

void WindowProcess::Hide() {
  OnUi(state_, [](State* st) { st->HideNow(); });
}

void WindowProcess::Focus(std::string_view activation_token) {
  OnUi(state_, [token = std::string(activation_token)](State* st) {
    st->StopEndTimer();
    st->shown = true;
    if (st->pid <= 0 || st->ending) st->Start();
    st->Send({{"present", token}});
  });
}

void WindowProcess::SetTitle(std::string_view title) {
  OnUi(state_, [title = std::string(title)](State* st) {
    st->title = title;
    st->Send({{"title", title}});
  });
}

void WindowProcess::SetSize(int width, int height) {
  OnUi(state_, [width, height](State* st) {
    st->size = {width, height};
    st->Send({{"size", {width, height}}});
  });
}

void WindowProcess::SetMinSize(int width, int height) {
  OnUi(state_, [width, height](State* st) {
    st->min_size = {width, height};
    st->Send({{"minSize", {width, height}}});
  });
}

void WindowProcess::SetCloseHook(std::function<bool()> may_close) {
  OnUi(state_, [may_close = std::move(may_close)](State* st) { st->close_hook = may_close; });
}

bool WindowProcess::Emit(std::string_view name, std::optional<json> payload) {
  if (state_->gone) return false;
  json message = {{"event", std::string(name)}, {"payload", payload ? *payload : json(nullptr)}};
  // Without a window process the event is dropped: a new page reads
  // everything afresh at its start.
  state_->o.shell->Post([st = state_, message = std::move(message)] {
    if (!st->Send(message)) {
      log::Warn("window: the event {} is too large for the window; dropped",
                message["event"].get_ref<const std::string&>());
    }
  });
  return true;
}

}  // namespace tb::app

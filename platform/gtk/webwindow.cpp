#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <random>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "platform/gtk/compositing.h"
#include "platform/gtk/contextmenu.h"
#include "platform/gtk/firstframe.h"
#include "platform/gtk/gtk.h"
#include "platform/shell/page.h"

namespace tb::gtk {
namespace {

using nlohmann::json;

constexpr const char* kHandler = "tarnbrook";
constexpr const char* kScreenHandler = "tarnbrookScreen";

// A screen report is a few names; anything larger is not the page's.
constexpr size_t kMaxScreen = 1024;
// Events wait for a rebuilt view's page to start; a page that never starts
// holds no more than these.
constexpr size_t kMaxHeld = 256;
// How long a move or a resize rests before the window's place is read: a
// drag moves it many times a second, and each read asks the X server.
constexpr guint kPlaceSettleMs = 200;

// The page's side of the bridge, put into the top frame before any of the
// page's own scripts run. The token stays inside this closure: a message
// without it is refused. `restored` is the screen the page last reported in
// an earlier view of this window (null at first); `showing` reports the
// screen shown now.
constexpr std::string_view kBridgePrelude =
    R"JS(  const channel = window.webkit.messageHandlers.tarnbrook;
  const screens = window.webkit.messageHandlers.tarnbrookScreen;
  const token = "@TOKEN@";)JS";
constexpr std::string_view kBridgeMembers = R"JS(call(service, method, args = []) {
      return channel
        .postMessage(JSON.stringify({ token, service, method, args }))
        .then((text) => {
          const reply = JSON.parse(text);
          if ("error" in reply) throw new Error(reply.error);
          return reply.ok;
        });
    },
    restored: Object.freeze(@SCREEN@),
    showing(screen) {
      screens.postMessage(JSON.stringify({ token, screen }));
    })JS";

std::string NewToken() {
  std::random_device rd;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", rd());
  return token;
}

bool IsOwn(std::string_view uri) {
  return uri == kOrigin ||
         (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

// WebKit hands addresses over with the scheme in lower case.
bool IsWeb(std::string_view uri) { return uri.starts_with("https:") || uri.starts_with("http:"); }

}  // namespace

struct WebWindow::State {
  Shell* shell = nullptr;
  WindowOptions options;
  std::shared_ptr<const shell::Assets> assets;
  std::shared_ptr<shell::Calls> calls;
  std::string token = NewToken();

  // UI thread only.
  GtkWidget* window = nullptr;  // null once destroyed
  // The page's view and what it alone uses; null while released.
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<bool()> close_hook;
  unsigned release_timer = 0;
  // The context of the view's calls, cancelled when the view goes.
  ContextPtr call_context;
  CancelFn cancel_calls = [] {};
  // Moves on each time a view is built or released: what an earlier view
  // left in flight (an answer, a late message) carries an older number and
  // is dropped.
  unsigned long generation = 0;
  std::string screen;  // the page's last screen report, as JSON
  // The script that hands the page's look (options.look, kept current) to
  // each document of the view at its start; the window's background follows
  // the look too.
  WebKitUserScript* look_script = nullptr;
  GtkCssProvider* background = nullptr;
  // A rebuilt view's events, held until its page has started.
  bool holding = false;
  std::vector<std::string> held;
  // Where the window was last left (none before it first showed, unless it
  // was given one), and the timer that reads it once a move settles.
  std::optional<Place> place;
  unsigned place_timer = 0;
  // The place it was shown at is a maximized one, which the window asks
  // for once it is on the screen at its size from before (Restore).
  bool maximize_shown = false;

  std::weak_ptr<State> self;
  std::atomic<bool> gone{false};
};

namespace {

using State = WebWindow::State;

void OnScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* st = static_cast<State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !IsOwn(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the program's page");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  shell::AssetResponse r =
      st->assets->Serve({method != nullptr ? method : "GET", path != nullptr ? path : "/"});
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  if (!r.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A reply the page waits for; given back on the UI thread. Dropped unanswered
// when the loop has ended, and then left to the process's end: WebKit's
// objects are touched on the UI thread alone.
struct PendingReply {
  Shell* shell = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~PendingReply() {
    if (reply == nullptr || !shell->OnUiThread()) return;
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// What a view's message handlers hold: the state, and which view they serve.
struct ViewRef {
  std::shared_ptr<State> st;
  unsigned long generation = 0;
  // Whether the view is still the window's: messages of a released one,
  // which WebKit may still deliver, are not answered.
  bool Current() const { return st->view != nullptr && st->generation == generation; }
  // Whether the message came from the program's own page in this view.
  const char* Refusal() const {
    if (!Current()) return "the page's view is gone";
    const char* uri = webkit_web_view_get_uri(st->view);
    if (uri == nullptr || !IsOwn(uri)) return "the page is not the program's own";
    return nullptr;
  }
};

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   ViewRef* ref) {
  State* st = ref->st.get();
  auto refuse = [&](const char* why) {
    log::Warn("refused a call from the page: {}", why);
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  };
  if (const char* why = ref->Refusal()) return refuse(why);
  if (!jsc_value_is_string(value)) return refuse("the message is not text");
  char* text = jsc_value_to_string(value);
  auto call = shell::ParseCall(text);
  g_free(text);
  if (!call) return refuse(call.error().Text().c_str());
  if (call->token != st->token) return refuse("the message does not carry the page's token");

  auto pending = std::make_shared<PendingReply>();
  pending->shell = st->shell;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answer = [](const std::shared_ptr<PendingReply>& to, const std::string& text) {
    JSCValue* v = jsc_value_new_string(to->context, text.c_str());
    webkit_script_message_reply_return_value(to->reply, v);
    g_object_unref(v);
  };
  std::string name = fmt::format("{}.{}", call->service, call->method);
  // The call holds the window's state, not the window: closing never waits
  // for it and never frees what it uses.
  st->calls->Call(st->call_context, std::move(*call),
                  [ref = *ref, pending, answer, name](std::string text) mutable {
                    // The reply goes with the posted work alone, so that it is released on
                    // the UI thread, not here after the UI thread has answered.
                    Shell* shell = ref.st->shell;
                    shell->Post([ref = std::move(ref), text = std::move(text),
                                 pending = std::move(pending), answer, name] {
                      // The view that asked may have been released, or replaced.
                      if (!ref.st->gone && ref.Current()) {
                        answer(pending, text);
                      } else {
                        log::Debug("dropped the answer to {}: the page that asked is gone", name);
                      }
                    });
                  });
  return TRUE;
}

void Deliver(State* st, const std::string& script) {
  webkit_web_view_evaluate_javascript(st->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Events held for a page that had not started go to it, in order.
void ReleaseHeld(State* st) {
  if (!st->holding) return;
  st->holding = false;
  auto held = std::move(st->held);
  st->held.clear();
  for (const auto& script : held) Deliver(st, script);
}

// The page says which screen it shows; its first report also says it has
// started and hears events.
void OnScreen(WebKitUserContentManager*, WebKitJavascriptResult* result, ViewRef* ref) {
  State* st = ref->st.get();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (const char* why = ref->Refusal()) {
    log::Warn("refused a screen report from the page: {}", why);
    return;
  }
  json msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = json::parse(text, nullptr, false);
    g_free(text);
  }
  auto token = msg.is_object() ? msg.find("token") : msg.end();
  if (!msg.is_object() || token == msg.end() || *token != st->token || !msg.contains("screen")) {
    log::Warn("refused a screen report from the page: it is not the page's");
    return;
  }
  std::string screen = msg["screen"].dump(-1, ' ', false, json::error_handler_t::replace);
  if (screen.size() > kMaxScreen) {
    log::Warn("refused a screen report from the page: it is too long");
    return;
  }
  st->screen = std::move(screen);
  if (st->options.on_screen) st->options.on_screen(st->screen);
  ReleaseHeld(st);
}

// The page painted its first frame, which it renders only once it hears
// its events: what waited for it goes now (a page on first run reports no
// screen).
void OnFirstFrame(WebKitUserContentManager*, WebKitJavascriptResult*, ViewRef* ref) {
  log::Debug(TB_FIRST_FRAME_LOG);
  if (ref->Current()) ReleaseHeld(ref->st.get());
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* st = static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOwn(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Addresses may carry sign-in codes: the log names the kind of page only.
  bool offered = (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                  webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) &&
                 IsWeb(uri) && st->options.external;
  log::Debug("the window refused to leave its page{}",
             offered ? "; the web page goes to the browser" : "");
  if (offered) st->options.external(uri);
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* st = static_cast<State*>(data);
  if (st->close_hook && !st->close_hook()) return TRUE;
  return FALSE;
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* st = static_cast<State*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it was ended";
  st->shell->Report(Error(fmt::format("the page's process ended: {}", why)), false);
}

// WebKit may call in for as long as it keeps its objects: they hold the state.
template <class T>
void DeleteHeld(gpointer p) {
  delete static_cast<T*>(p);
}

void ConnectHandler(State* st, const std::string& signal, GCallback callback) {
  g_signal_connect_data(
      st->content, signal.c_str(), callback, new ViewRef{st->self.lock(), st->generation},
      +[](gpointer p, GClosure*) { DeleteHeld<ViewRef>(p); }, GConnectFlags(0));
}

// The page's look, as attributes of its root element, which its style
// sheets and scripts follow. A user script at the document's start runs as
// the parser makes the root element, before anything is painted; the same
// script run later hands the page a change.
std::string LookScript(const Look& look) {
  return fmt::format(
      R"JS((() => {{
  const set = (root) => {{
    root.dataset.scheme = "{}";
    root.dataset.motion = "{}";
  }};
  if (document.documentElement) return set(document.documentElement);
  new MutationObserver((_, observer) => {{
    if (!document.documentElement) return;
    observer.disconnect();
    set(document.documentElement);
  }}).observe(document, {{ childList: true }});
}})();)JS",
      look.dark ? "dark" : "light", look.reduce ? "reduce" : "full");
}

// Puts the look's script in place of the last one, for the view's next
// documents.
void InstallLookScript(State* st) {
  if (st->look_script != nullptr) {
    webkit_user_content_manager_remove_script(st->content, st->look_script);
    webkit_user_script_unref(st->look_script);
  }
  st->look_script = webkit_user_script_new(
      LookScript(st->options.look).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(st->content, st->look_script);
}

// The window's and the view's background for the look, so that nothing of
// another colour shows before the page paints, or around it.
void PaintBackground(State* st) {
  const WindowOptions& o = st->options;
  std::array<unsigned char, 4> rgba{o.background[0], o.background[1], o.background[2],
                                    o.background[3]};
  if (o.look.dark && o.dark_background) rgba = *o.dark_background;
  if (st->background != nullptr) {
    std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", rgba[0],
                                   rgba[1], rgba[2], rgba[3] / 255.0);
    gtk_css_provider_load_from_data(st->background, rule.c_str(), -1, nullptr);
  }
  if (st->view != nullptr) {
    GdkRGBA color{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
    webkit_web_view_set_background_color(st->view, &color);
  }
}

// Whether the answer can go with the load itself: a page whose answer says
// more than its length (a header the page relies on) is asked through the
// scheme, which carries headers.
bool GoesWithLoad(const shell::AssetResponse& r) {
  return r.status == 200 && r.content_type.starts_with("text/html") &&
         std::ranges::all_of(
             r.headers, [](const auto& h) { return EqualFoldAscii(h.first, "Content-Length"); });
}

// Loads the page at `path` of the program's origin. Its document goes with
// the load: asked through the scheme, it waits for whatever the UI thread is
// doing when the web process is ready for it (at start, taking in the view's
// first frames), and the web process waits with it. The document's address
// is still the page's own, so its files come through the scheme.
void LoadPage(State* st, const std::string& path) {
  std::string uri = std::string(kOrigin) + path;
  shell::AssetResponse document = st->assets->Serve({"GET", path});
  if (!GoesWithLoad(document)) {
    webkit_web_view_load_uri(st->view, uri.c_str());
    return;
  }
  auto* body = new std::string(std::move(document.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  webkit_web_view_load_bytes(st->view, bytes, "text/html", "UTF-8", uri.c_str());
  g_bytes_unref(bytes);
}

// Builds the page's view, with a web context and a content manager of its
// own so that releasing it ends WebKit's processes, and starts loading the
// page from the start.
Result<void> BuildView(State* st) {
  ++st->generation;
  st->cancel_calls();
  std::tie(st->call_context, st->cancel_calls) = Context::WithCancel(
      st->options.call_context ? st->options.call_context : Context::Background());
  // Nothing of the page is kept on disk: its state lives in the program's files.
  st->context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(
      st->context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        OnScheme(request, static_cast<std::shared_ptr<State>*>(data)->get());
      },
      new std::shared_ptr<State>(st->self.lock()), DeleteHeld<std::shared_ptr<State>>);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(st->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  // Left alone, WebKit reads the page's languages from the C library's
  // locale, which knows nothing of LANGUAGE and reads LC_CTYPE rather than
  // LC_MESSAGES: the window hands it the list the program reads. An empty
  // list would give WebKit's own reading back, so none is the plain locale.
  std::vector<const char*> languages;
  for (const auto& language : st->options.languages) languages.push_back(language.c_str());
  if (languages.empty()) languages.push_back("C");
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(st->context, languages.data());

  st->content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(st->content, kHandler,
                                                                              nullptr) ||
      !webkit_user_content_manager_register_script_message_handler(st->content, kScreenHandler)) {
    return Fail("the page's message handlers cannot be registered");
  }
  ConnectHandler(st, fmt::format("script-message-with-reply-received::{}", kHandler),
                 G_CALLBACK(OnMessage));
  ConnectHandler(st, fmt::format("script-message-received::{}", kScreenHandler),
                 G_CALLBACK(OnScreen));
  std::string bridge = shell::BridgeScript(kBridgePrelude, kBridgeMembers);
  bridge.replace(bridge.find("@TOKEN@"), 7, st->token);
  bridge.replace(bridge.find("@SCREEN@"), 8, st->screen);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(st->content, script);
  webkit_user_script_unref(script);
  InstallLookScript(st);
  // The first painted frame ends the start-up that bench/startup measures.
  webkit_user_content_manager_register_script_message_handler(st->content, TB_FIRST_FRAME_HANDLER);
  ConnectHandler(st, "script-message-received::" TB_FIRST_FRAME_HANDLER, G_CALLBACK(OnFirstFrame));
  script = webkit_user_script_new(TB_FIRST_FRAME_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(st->content, script);
  webkit_user_script_unref(script);

  const WindowOptions& o = st->options;
  WebKitSettings* settings = webkit_settings_new();
  Compositing compositing = o.compositing ? *o.compositing : ChooseCompositing();
  if (!compositing.accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  log::Debug("window: {} accelerated compositing: {}", compositing.accelerated ? "with" : "without",
             compositing.why);
  st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", st->context,
                                          "user-content-manager", st->content, "settings", settings,
                                          nullptr));
  g_object_unref(settings);
  PaintBackground(st);
  g_signal_connect(st->view, "decide-policy", G_CALLBACK(OnDecidePolicy), st);
  g_signal_connect(st->view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), st);
  FilterContextMenus(st->view);
  gtk_container_add(GTK_CONTAINER(st->window), GTK_WIDGET(st->view));
  gtk_widget_show(GTK_WIDGET(st->view));
  LoadPage(st, o.path.starts_with('/') ? o.path : "/" + o.path);
  return {};
}

// The view's objects; what WebKit still holds of them keeps the state alive
// itself. Its calls still running are cancelled: their answers would be
// dropped.
void DropWebKit(State* st) {
  st->cancel_calls();
  if (st->look_script != nullptr) webkit_user_script_unref(st->look_script);
  st->look_script = nullptr;
  if (st->content != nullptr) g_object_unref(st->content);
  if (st->context != nullptr) g_object_unref(st->context);
  st->content = nullptr;
  st->context = nullptr;
}

// Destroys the view of a window that stayed hidden: its web and network
// processes end, and the heap they leave behind goes back to the system.
void ReleaseView(State* st) {
  if (st->view == nullptr) return;
  ++st->generation;
  g_signal_handlers_disconnect_by_data(st->view, st);
  // The view's web process is ended here rather than left to WebKit, which
  // on a busy computer may keep it, and the network process with it, long
  // after the view and its context have gone.
  webkit_web_view_terminate_web_process(st->view);
  gtk_widget_destroy(GTK_WIDGET(st->view));
  st->view = nullptr;
  webkit_user_content_manager_unregister_script_message_handler(st->content, kHandler);
  webkit_user_content_manager_unregister_script_message_handler(st->content, kScreenHandler);
  webkit_user_content_manager_unregister_script_message_handler(st->content,
                                                                TB_FIRST_FRAME_HANDLER);
  DropWebKit(st);
  st->holding = false;
  st->held.clear();
  malloc_trim(0);
  log::Debug("the window released its page");
}

void StopReleaseTimer(State* st) {
  if (st->release_timer != 0) g_source_remove(st->release_timer);
  st->release_timer = 0;
}

void StopPlaceTimer(State* st) {
  if (st->place_timer != 0) g_source_remove(st->place_timer);
  st->place_timer = 0;
}

// The screen's monitors, the primary first.
std::vector<Monitor> Monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  auto add = [&](GdkMonitor* monitor) {
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    monitors.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                        {workarea.x, workarea.y, workarea.width, workarea.height}});
  };
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary != nullptr) add(primary);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != primary) add(monitor);
  }
  return monitors;
}

// Where the mapped window is now. Maximized or full-screen, it keeps the
// place it had before, which it goes back to when it is no longer.
Place ReadPlace(State* st) {
  GtkWindow* window = GTK_WINDOW(st->window);
  GdkWindow* native = gtk_widget_get_window(st->window);
  Place place = st->place.value_or(Place{});
  const GdkWindowState state = gdk_window_get_state(native);
  place.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (st->place && (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    return place;
  }
  gtk_window_get_size(window, &place.width, &place.height);
  place.frame_width = place.width;
  place.frame_height = place.height;
  place.x = place.y = std::nullopt;
  if (GDK_IS_X11_WINDOW(native)) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    place.x = x;
    place.y = y;
    place.frame_width = std::max(frame.width, place.width);
    place.frame_height = std::max(frame.height, place.height);
  }
  return place;
}

// Keeps where the window is now, and says so when it moved.
void NotePlace(State* st) {
  StopPlaceTimer(st);
  if (st->window == nullptr || !gtk_widget_get_mapped(st->window)) return;
  Place now = ReadPlace(st);
  if (st->place == now) return;
  st->place = now;
  if (st->options.on_place) st->options.on_place(now);
}

gboolean OnMoved(GtkWidget*, GdkEvent*, gpointer data) {
  auto* st = static_cast<State*>(data);
  StopPlaceTimer(st);
  st->place_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPlaceSettleMs,
      [](gpointer data) -> gboolean {
        State* st = static_cast<std::shared_ptr<State>*>(data)->get();
        st->place_timer = 0;
        NotePlace(st);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(st->self.lock()), DeleteHeld<std::shared_ptr<State>>);
  return FALSE;
}

// Puts a hidden window where it was last left, fitted within the screen as
// it is now, before it is mapped: it never shows at the window manager's
// place first. Under Wayland the compositor places it; its size is kept.
//
// Under X, a window left maximized maps at its place from before and asks
// to be maximized once it is on the screen there: a window manager
// unmaximizes a window to where it placed it, and xfwm4 frames a window
// that maps maximized as if its maximized frame, which has no borders,
// stood at the place asked for: unmaximized, it came back 5 pixels up and
// left (its default theme's border), and went further each time it was
// left so. Not as soon as the window itself maps: a window manager maps it
// inside its frame before it has placed the frame, and metacity, asked
// then, unmaximized it to the screen's corner.
//
// A window shown before keeps on the X server the size and place it hid
// with, maximized perhaps, which GTK does not always set anew before it
// maps: they are set here, or metacity keeps the maximized ones to
// unmaximize to.
void Restore(State* st) {
  if (st->window == nullptr || !st->place || gtk_widget_get_visible(st->window)) return;
  GtkWindow* window = GTK_WINDOW(st->window);
  GdkDisplay* display = gtk_widget_get_display(st->window);
  Place place = *st->place;
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  if (!x11) place.x = place.y = std::nullopt;
  const auto monitors = Monitors(display);
  place = Fit(place, monitors, st->options.min_width, st->options.min_height);
  if (place.x && place.y) gtk_window_move(window, *place.x, *place.y);
  gtk_window_resize(window, place.width, place.height);
  GdkWindow* native = gtk_widget_get_window(st->window);
  if (native != nullptr && place.x && place.y) {
    gdk_window_move_resize(native, *place.x, *place.y, place.width, place.height);
  }
  st->maximize_shown = x11 && place.maximized;
  if (place.maximized && !x11) {
    gtk_window_maximize(window);
  } else {
    gtk_window_unmaximize(window);
  }
}

// The window has come on the screen, or its part there changed.
gboolean OnVisible(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* st = static_cast<State*>(data);
  if (st->maximize_shown) gtk_window_maximize(GTK_WINDOW(window));
  st->maximize_shown = false;
  return FALSE;
}

void OnHide(GtkWidget*, gpointer data) {
  auto* st = static_cast<State*>(data);
  StopReleaseTimer(st);
  StopPlaceTimer(st);
  if (st->window == nullptr || st->view == nullptr || !st->options.release_after) return;
  auto ms = std::max<long long>(0, st->options.release_after->count());
  st->release_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<long long>(ms, G_MAXUINT)),
      [](gpointer data) -> gboolean {
        State* st = static_cast<std::shared_ptr<State>*>(data)->get();
        st->release_timer = 0;
        if (st->window != nullptr && !gtk_widget_get_visible(st->window)) ReleaseView(st);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(st->self.lock()), DeleteHeld<std::shared_ptr<State>>);
}

void OnShow(GtkWidget*, gpointer data) {
  auto* st = static_cast<State*>(data);
  StopReleaseTimer(st);
  if (st->window == nullptr || st->view != nullptr) return;
  if (auto built = BuildView(st); !built) {
    DropWebKit(st);
    st->shell->Report(Error::Wrap("show the window", built.error()), false);
    return;
  }
  // The page reads what it needs afresh at its start; what happens in the
  // meantime (a menu command's event after showing) waits for it.
  st->holding = true;
  log::Debug("the window rebuilt its page");
}

// Frame sync paces the window's painting by a compositing manager's reports
// of drawn frames. Without a compositor there are none to wait for, and
// without any window manager GDK asks the X server on every frame whether
// one has come: a round trip for each update the page draws. It is on only
// while the screen is composited.
void FollowCompositor(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
  gdk_x11_window_set_frame_sync_enabled(native,
                                        gdk_screen_is_composited(gtk_widget_get_screen(window)));
}

// Cairo hands what the window paints to the X server in blocks of a shared
// memory pool, and takes a block back only once Xlib has heard that the
// server read it: from a later reply or event. At start nothing comes from
// the server while the window waits for the page's frames, so each of the
// first paints of the whole window (its background, then the page's frames)
// takes a block of the window's size, and the pool keeps every block it
// ever touched for as long as the window paints: 4 MiB each at 1280x800.
// After a paint of most of the window, one round trip tells Xlib the server
// has read it, and the next paint reuses its block. The page's own updates
// (the glass, a line of text) are far smaller and go on without one.
constexpr const char* kLargePaintKey = "tarnbrook-large-paint";

gboolean OnDraw(GtkWidget* window, cairo_t* cr, gpointer) {
  GdkRectangle area;
  long whole = static_cast<long>(gtk_widget_get_allocated_width(window)) *
               gtk_widget_get_allocated_height(window);
  if (gdk_cairo_get_clip_rectangle(cr, &area) && 2L * area.width * area.height >= whole) {
    g_object_set_data(G_OBJECT(window), kLargePaintKey, GINT_TO_POINTER(1));
  }
  return FALSE;
}

void OnAfterPaint(GdkFrameClock*, GtkWidget* window) {
  if (g_object_get_data(G_OBJECT(window), kLargePaintKey) == nullptr) return;
  g_object_set_data(G_OBJECT(window), kLargePaintKey, nullptr);
  gdk_display_sync(gtk_widget_get_display(window));
}

void OnRealize(GtkWidget* window, gpointer) {
  FollowCompositor(window);
  g_signal_connect_object(gtk_widget_get_frame_clock(window), "after-paint",
                          G_CALLBACK(OnAfterPaint), window, GConnectFlags(0));
  g_signal_connect_object(
      gtk_widget_get_screen(window), "composited-changed",
      G_CALLBACK(+[](GdkScreen*, gpointer window) { FollowCompositor(GTK_WIDGET(window)); }),
      window, GConnectFlags(0));
}

void OnDestroy(GtkWidget*, gpointer data) {
  auto* st = static_cast<State*>(data);
  StopReleaseTimer(st);
  StopPlaceTimer(st);
  if (st->background != nullptr) g_object_unref(st->background);
  st->background = nullptr;
  st->gone = true;
  st->window = nullptr;
  st->view = nullptr;
  st->cancel_calls();
}

}  // namespace

Result<std::unique_ptr<WebWindow>> WebWindow::Create(
    Shell& shell, WindowOptions options, std::shared_ptr<const shell::Assets> assets,
    std::shared_ptr<const shell::Services> services, workers::Pool& pool) {
  return Create(shell, std::move(options), std::move(assets),
                std::make_shared<shell::PoolCalls>(std::move(services), pool));
}

Result<std::unique_ptr<WebWindow>> WebWindow::Create(Shell& shell, WindowOptions options,
                                                     std::shared_ptr<const shell::Assets> assets,
                                                     std::shared_ptr<shell::Calls> calls) {
  if (!shell.OnUiThread()) return Fail("create the window: not on the UI thread");
  auto st = std::make_shared<State>();
  st->self = st;
  st->shell = &shell;
  st->options = std::move(options);
  st->assets = std::move(assets);
  st->calls = std::move(calls);
  st->screen = st->options.screen.empty() ? "null" : st->options.screen;
  st->place = st->options.place;
  const WindowOptions& o = st->options;

  st->window = gtk_application_window_new(shell.Native());
  GtkWindow* win = GTK_WINDOW(st->window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  GdkGeometry geometry{};
  geometry.min_width = o.min_width;
  geometry.min_height = o.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  st->background = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(st->window),
                                 GTK_STYLE_PROVIDER(st->background),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  PaintBackground(st.get());

  if (auto built = BuildView(st.get()); !built) {
    g_object_unref(st->background);
    st->background = nullptr;
    gtk_widget_destroy(st->window);
    DropWebKit(st.get());
    return Fail("create the window", built.error());
  }
  st->holding = o.hold_first;
  g_signal_connect(st->window, "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(st->window, "draw", G_CALLBACK(OnDraw), nullptr);
  g_signal_connect(st->window, "delete-event", G_CALLBACK(OnDelete), st.get());
  g_signal_connect(st->window, "destroy", G_CALLBACK(OnDestroy), st.get());
  g_signal_connect(st->window, "show", G_CALLBACK(OnShow), st.get());
  g_signal_connect(st->window, "hide", G_CALLBACK(OnHide), st.get());
  g_signal_connect(st->window, "configure-event", G_CALLBACK(OnMoved), st.get());
  g_signal_connect(st->window, "window-state-event", G_CALLBACK(OnMoved), st.get());
  gtk_widget_add_events(st->window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(st->window, "visibility-notify-event", G_CALLBACK(OnVisible), st.get());
  if (o.shown) {
    Restore(st.get());
    gtk_widget_show(st->window);
  } else {
    OnHide(st->window, st.get());
  }
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(st)));
}

WebWindow::WebWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

namespace {

// Runs fn on the UI thread: at once when called there, else posted. Posted
// work holds the state, so it may outlive the window object.
void OnUi(const std::shared_ptr<State>& st, std::function<void(State*)> fn) {
  if (st->shell->OnUiThread()) {
    fn(st.get());
    return;
  }
  st->shell->Post([st, fn = std::move(fn)] { fn(st.get()); });
}

}  // namespace

WebWindow::~WebWindow() {
  OnUi(state_, [](State* st) {
    if (st->window != nullptr) gtk_widget_destroy(st->window);
    DropWebKit(st);
  });
}

void WebWindow::Show() {
  OnUi(state_, [](State* st) {
    if (st->window == nullptr) return;
    Restore(st);
    gtk_widget_show(st->window);
  });
}

void WebWindow::Hide() {
  OnUi(state_, [](State* st) {
    if (st->window == nullptr) return;
    // Read while it is still mapped: a hidden window's place is GTK's guess.
    NotePlace(st);
    gtk_widget_hide(st->window);
  });
}

void WebWindow::Focus(std::string_view activation_token) {
  OnUi(state_, [token = std::string(activation_token)](State* st) {
    if (st->window == nullptr) return;
    if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(st->window), token.c_str());
    Restore(st);
    gtk_window_present(GTK_WINDOW(st->window));
  });
}

void WebWindow::SetTitle(std::string_view title) {
  OnUi(state_, [title = std::string(title)](State* st) {
    if (st->window != nullptr) gtk_window_set_title(GTK_WINDOW(st->window), title.c_str());
  });
}

void WebWindow::SetSize(int width, int height) {
  OnUi(state_, [width, height](State* st) {
    if (st->window == nullptr) return;
    if (st->place) {
      // Where a hidden window comes back, at the size asked for now.
      st->place->frame_width += width - st->place->width;
      st->place->frame_height += height - st->place->height;
      st->place->width = width;
      st->place->height = height;
    }
    gtk_window_resize(GTK_WINDOW(st->window), width, height);
  });
}

void WebWindow::SetMinSize(int width, int height) {
  OnUi(state_, [width, height](State* st) {
    if (st->window == nullptr) return;
    st->options.min_width = width;
    st->options.min_height = height;
    GdkGeometry geometry{};
    geometry.min_width = width;
    geometry.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(st->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  });
}

void WebWindow::SetCloseHook(std::function<bool()> may_close) {
  OnUi(state_, [may_close = std::move(may_close)](State* st) { st->close_hook = may_close; });
}

void WebWindow::SetLook(Look look) {
  OnUi(state_, [look](State* st) {
    if (st->window == nullptr || st->options.look == look) return;
    st->options.look = look;
    PaintBackground(st);
    if (st->content == nullptr) return;
    InstallLookScript(st);
    if (st->view != nullptr) Deliver(st, LookScript(look));
  });
}

void* WebWindow::NativeHandle() { return state_->window; }

GtkWidget* WebWindow::View() const { return GTK_WIDGET(state_->view); }

bool WebWindow::Emit(std::string_view name, std::optional<json> payload) {
  if (state_->gone) return false;
  std::string script =
      fmt::format("window.dispatchEvent(new CustomEvent({}, {{ detail: {} }}));",
                  json(name).dump(-1, ' ', false, json::error_handler_t::replace),
                  payload ? payload->dump(-1, ' ', false, json::error_handler_t::replace) : "null");
  state_->shell->Post([st = state_, script = std::move(script)]() mutable {
    // Without a view the event is dropped: a rebuilt page reads everything
    // afresh at its start.
    if (st->view == nullptr) return;
    if (!st->holding) return Deliver(st.get(), script);
    if (st->held.size() < kMaxHeld) {
      st->held.push_back(std::move(script));
    } else {
      log::Debug("the page has not started: an event is dropped");
    }
  });
  return true;
}

}  // namespace tb::gtk

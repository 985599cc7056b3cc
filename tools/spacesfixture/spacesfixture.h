// The Spaces service's tests share this: the development portal over TLS, a
// remembered-spaces store in a temporary folder, and recording neighbours.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/testing.h"
#include "internal/spaces/service.h"
#include "tools/devportal/devportal.h"

namespace tb::spaces::testfixture {

using devportal::Portal;
using devportal::Recorded;
using devportal::Reply;
using Json = nlohmann::json;

// An answer that carries a document, as the page receives it.
template <class Answer>
Json AnswerJson(const Answer& a) {
  // The answer goes through its own text form and is parsed back, so a test compares what was
  // really written out. Text that is not valid JSON makes parse throw, which fails the test.
  return Json::parse(json::WriteText(a));
}

inline const std::string kToken = "tok_0123456789abcdefghij";
inline const std::string kSlug = "north-tank-farm";
inline const std::string kOtherSlug = "riverside-pumps";
// With an empty slug this gives the bare prefix "/api/native/v1/spaces/", which OpenDocuments uses
// to recognise space documents.
inline std::string Path(const std::string& slug, const std::string& rest = "") {
  return "/api/native/v1/spaces/" + slug + rest;
}
inline Reply JsonReply(int status, const Json& body) { return Reply{status, {}, body.dump()}; }

// Keeps only the names of emitted events, in order; the payload is dropped, and every emit reports
// success.
class Events : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<Json>) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
    return true;
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  int Count(std::string_view name) {
    int n = 0;
    // Names() takes the lock and returns a copy, so Count must not hold mu_ itself: the mutex is
    // not recursive.
    for (const auto& x : Names()) n += x == name;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

class FakeConnections : public Connections {
 public:
  Link Connected(const ContextPtr&) override {
    // The hook is copied under the lock but run without it, so it may call Connect or SetProfiles
    // on this same object. The link is read only afterwards, so a change made by the hook is
    // already in the answer, which lets a test switch connections in the middle of a lookup.
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      ++asked_;
      hook = on_connected_;
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    return link_;
  }
  std::pair<std::optional<std::vector<daemon::Profile>>, daemon::Problem> Profiles() override {
    std::lock_guard lock(mu_);
    // A problem wins over the list: while one is set, the caller gets no profiles at all, not an
    // empty list.
    if (!problem_.empty()) return {std::nullopt, problem_};
    return {profiles_, ""};
  }
  void Connect(std::string id, std::string address = "100.64.0.7") {
    std::lock_guard lock(mu_);
    link_ = {std::move(id), std::move(address)};
  }
  // Replaces both values, so a call without a problem also clears an earlier one.
  void SetProfiles(std::vector<daemon::Profile> p, daemon::Problem problem = "") {
    std::lock_guard lock(mu_);
    profiles_ = std::move(p);
    problem_ = std::move(problem);
  }
  void OnConnected(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_connected_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  Link link_;
  std::vector<daemon::Profile> profiles_;
  daemon::Problem problem_;
  int asked_ = 0;
  std::function<void()> on_connected_;
};

// Records every call as one line: "<operation> <profile>/<host>/<slug>".
class FakeWidgets : public Widgets {
 public:
  // Notes one line with the keys that `keep` accepts, such as "AtStart work/<address>", or plain
  // "AtStart" if there are none. kept_keys itself is not trimmed. `keep` runs under mu_, so it
  // must not call back into this object.
  void AtStart(const Keep& keep, WallTime) override {
    std::vector<std::string> kept;
    {
      std::lock_guard lock(mu_);
      for (const auto& k : kept_keys) {
        if (keep(k)) kept.push_back(Name(k));
      }
    }
    // The lock is released by now because Note takes it again.
    std::string line = "AtStart";
    for (const auto& k : kept) line += " " + k;
    Note(line);
  }
  void Forget(const SessionKey& key) override { Note("Forget " + Name(key)); }
  void ForgetProfile(const std::string& id) override { Note("ForgetProfile " + id); }
  std::vector<Address> Kept(const std::string& id) override {
    std::lock_guard lock(mu_);
    std::vector<Address> out;
    for (const auto& k : kept_keys) {
      if (k.profile_id == id) out.push_back(k.address);
    }
    return out;
  }
  void Logo(const SessionKey& key, std::optional<std::string> bytes) override {
    Note("Logo " + Name(key) + (bytes ? " " + LogoKind(*bytes) : " none"));
  }
  bool Read(const SessionKey& key, const spaces::Space&, WallTime) override {
    Note("Read " + Name(key));
    std::lock_guard lock(mu_);
    return read_answer;
  }
  void SetConnected(const std::string& id) override { Note("SetConnected " + id); }
  // Leaves no line, and neither does Kept, so waiting for either in the calls would time out.
  void SetLanguage(const std::string&) override {}
  void SignedOut(const SessionKey& key, WallTime) override { Note("SignedOut " + Name(key)); }
  void Terms(const SessionKey& key) override { Note("Terms " + Name(key)); }

  static std::string Name(const SessionKey& k) { return k.profile_id + "/" + k.address.String(); }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Matches by prefix: "Forget" also counts "ForgetProfile work", while "Forget " with the space
  // counts only single spaces.
  int Count(std::string_view prefix) {
    int n = 0;
    for (const auto& c : Calls()) n += c.starts_with(prefix);
    return n;
  }
  // Counts the calls since the last Clear, including those made before the wait began, so a call
  // that came early is not missed. Returns false if fewer than n have come after 20 seconds. It
  // walks calls_ directly because Calls() would lock mu_ a second time.
  bool WaitCount(std::string_view prefix, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      int have = 0;
      for (const auto& c : calls_) have += c.starts_with(prefix);
      return have >= n;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  // Tests write these two directly and cannot take the private mu_, so they should be set before
  // another thread can call in.
  std::vector<SessionKey> kept_keys;
  bool read_answer = false;

 private:
  void Note(std::string line) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// The mutex is public, unlike in the other fakes, so a test can hold it while it changes `fail` or
// reads `documents`.
class FakeDemo : public DemoSource {
 public:
  DemoState Demo() override {
    std::lock_guard lock(mu);
    return state;
  }
  Result<std::optional<DemoRoleSpace>> RoleSpace(const ContextPtr&,
                                                 const std::string& role) override {
    std::lock_guard lock(mu);
    // Counted before the outcome is chosen, so failed reads and unknown roles count too. An
    // unknown role is a success with an empty optional, not an error.
    ++documents;
    if (fail) return Fail("demo roles: the server answered 502");
    auto it = spaces.find(role);
    if (it == spaces.end()) return std::optional<DemoRoleSpace>();
    return std::optional<DemoRoleSpace>(it->second);
  }
  void Set(DemoState s, std::map<std::string, DemoRoleSpace> roles) {
    std::lock_guard lock(mu);
    state = std::move(s);
    spaces = std::move(roles);
  }

  std::mutex mu;
  DemoState state;
  std::map<std::string, DemoRoleSpace> spaces;
  bool fail = false;
  int documents = 0;
};

// The portal is started once for the suite; every test gets a fresh store,
// token store and client.
class SpacesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = Portal::Start({});
    ASSERT_TRUE(p) << p.error().Text();
    // The suite owns the portal through this raw pointer until TearDownTestSuite. If the start
    // fails it stays null, and SetUp then stops each test.
    portal_ = p->release();
  }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(portal_, nullptr);
    // Set before the client is made, so that TLS code that honours SSL_CERT_FILE finds the
    // portal's own authority.
    env_.emplace("SSL_CERT_FILE", portal_->ca_file());
    // The portal outlives each test, so what the previous one scripted and sent is dropped here.
    portal_->ClearScripts();
    portal_->ClearRequests();
    host_ = portal_->HostPort(devportal::kHosts[0]);
    private_host_ = portal_->HostPort(devportal::kHosts[1]);
    client_ = std::make_shared<Client>(Rules(), "1.0.0");
    client_->SetResolveForTesting(portal_->ResolveEntries());
    store_ = Store::Open(dir_ / "desktop-spaces.json", events_);
    connections_->SetProfiles({{.id = "work", .server = "vpn.tarnbrook.test"},
                               {.id = "home", .server = "gw.example.org"},
                               {.id = "demo", .server = "demo.tarnbrook.app"}});
  }

  // Every call builds a new service over the same store, tokens and fakes, so a second one sees
  // what the first left there. The lambdas hold `this`, so no service may outlive the test.
  std::shared_ptr<Spaces> Make(bool with_demo = false, bool with_widgets = true) {
    SpacesConfig c{.client = client_,
                   .rules = Rules(),
                   .store = store_,
                   .tokens = tokens_,
                   .connections = connections_,
                   .browser = [this](const std::string& url) -> Result<void> {
                     // Recorded before the failure check, so opened_ also lists addresses the
                     // browser refused.
                     opened_.push_back(url);
                     if (browser_fails_) return Fail("gio: no browser");
                     return {};
                   },
                   .demo = with_demo ? demo_ : nullptr,
                   .widgets = with_widgets ? widgets_ : nullptr,
                   .now = [this] { return now_; }};
    return std::make_shared<Spaces>(std::move(c));
  }

  SpaceRef Ref(const std::string& profile = "work", const std::string& slug = kSlug) const {
    return {profile, host_, slug};
  }
  // Unlike Ref, which only builds the reference, this also writes the space to the store.
  SpaceRef Remember(const std::string& profile = "work", const std::string& slug = kSlug) {
    EXPECT_TRUE(store_->Remember(profile, {host_, slug}));
    return Ref(profile, slug);
  }
  std::string Token(const SpaceRef& r) { return tokens_->Token(r.key()).value(); }
  void SetToken(const SpaceRef& r, const std::string& t = kToken) {
    ASSERT_TRUE(tokens_->SetToken(r.key(), t));
  }
  // The portal serves the spaces' own documents without a session, as a
  // portal may; the sample spaces ask for one for everything. `still`: each
  // document as it was first served, for a test that compares two reads,
  // where the samples' readings move with the clock.
  void OpenDocuments(bool still = false) {
    struct Served {
      std::mutex mu;
      std::map<std::string, Reply> replies;
    };
    // Shared with the handler, which goes on using it after this function has returned.
    auto served = std::make_shared<Served>();
    portal_->SetHandler([still, served](const Recorded& r) -> std::optional<Reply> {
      const std::string prefix = Path("");
      // Only a space's own document passes: "/api/native/v1/spaces/riverside-pumps" does, but a
      // further slash after the slug, any other method or a request with its own Authorization
      // does not.
      if (r.method != "GET" || r.Header("Authorization") || !r.path.starts_with(prefix) ||
          r.path.find('/', prefix.size()) != std::string::npos) {
        return std::nullopt;
      }
      Recorded with_session = r;
      with_session.headers.emplace_back("Authorization", "Bearer " + devportal::kSampleSession);
      if (!still) return devportal::Sample(with_session);
      // Held while the sample is made, so two simultaneous first reads of one target get the same
      // reply. An empty result is not kept and is asked for again.
      std::lock_guard lock(served->mu);
      if (auto it = served->replies.find(r.target); it != served->replies.end()) return it->second;
      auto reply = devportal::Sample(with_session);
      if (reply) served->replies.emplace(r.target, *reply);
      return reply;
    });
  }
  // The requests whose path starts with `path`.
  std::vector<Recorded> Sent(const std::string& path = "") const {
    std::vector<Recorded> out;
    for (auto& r : portal_->Requests()) {
      // A prefix match: Path(kSlug) also finds requests below that space, and the default "" finds
      // all.
      if (r.path.starts_with(path)) out.push_back(r);
    }
    return out;
  }

  static inline Portal* portal_ = nullptr;
  std::optional<testing::ScopedEnv> env_;
  // Members go in reverse order, so the folder is declared before the store that keeps its file in
  // it.
  testing::TempDir dir_;
  std::string host_, private_host_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<Store> store_;
  std::shared_ptr<MemoryTokens> tokens_ = std::make_shared<MemoryTokens>();
  std::shared_ptr<FakeConnections> connections_ = std::make_shared<FakeConnections>();
  std::shared_ptr<FakeWidgets> widgets_ = std::make_shared<FakeWidgets>();
  std::shared_ptr<FakeDemo> demo_ = std::make_shared<FakeDemo>();
  std::vector<std::string> opened_;
  bool browser_fails_ = false;
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(10);
  ContextPtr ctx_ = Context::Background();
};

}  // namespace tb::spaces::testfixture

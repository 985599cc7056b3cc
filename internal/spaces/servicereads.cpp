// The three reads and their shared road: reachability, the session, a demo
// space's renewal, moved spaces and refusals. Also the demo spaces, whose
// sessions the road opens, and the widget feed that every space read updates.
#include <fmt/format.h>

#include "base/log/log.h"
#include "internal/spaces/reading.h"
#include "internal/spaces/service.h"

namespace tb::spaces {
namespace {

// Matches only errors that carry a portal error. An absent error, or one of another kind, gives
// false, so a caller that got true may dereference AsPortalError of it without a further check.
bool HasCode(const std::optional<Error>& err, std::string_view c) {
  if (!err) return false;
  const PortalError* pe = AsPortalError(*err);
  return pe != nullptr && pe->code == c;
}

// A zero instant means that the portal named no end, and becomes an empty string instead of a
// formatted date from the epoch.
AccessEnded EndedOf(const PortalError& pe) {
  return {pe.ended_at == Instant{} ? "" : FormatTimeUtc(pe.ended_at.Milliseconds()), pe.message};
}

// The refusal that a roles document that does not lead to the space stands for.
Error NotFoundRefusal() { return PortalError{.code = std::string(code::kNotFound)}.AsError(); }

// Wraps a local or roles failure as a portal error with the unreachable code, so that DemoRefused
// sorts it with the network failures and the cause still reaches the log.
Error Unreachable(const Error& cause) {
  return PortalError{.code = std::string(code::kUnreachable), .cause = cause}.AsError();
}

// Sorts a failed demo sign-in into a passing trouble or a real refusal. An unavailable answer
// counts as passing with status 0 or from 500 up: 503 gives unreachable, while 429 goes on to the
// access check and ends as a refused demo unless access has ended.
Outcome DemoRefused(const Error& err) {
  const PortalError* pe = AsPortalError(err);
  if (pe == nullptr || pe->code == code::kUnreachable) return std::string(kOutcomeUnreachable);
  if (pe->code == code::kUnavailable && (pe->status == 0 || pe->status >= 500)) {
    return std::string(kOutcomeUnreachable);
  }
  if (pe->AccessEnded()) return std::string(kOutcomeAccessEnded);
  return std::string(kOutcomeDemoRefused);
}

}  // namespace

// A token store that fails to answer looks the same as one with no session: both give the empty
// string, which callers take as "not signed in".
std::string Spaces::TokenOf(const SessionKey& key) {
  auto token = tokens_->Token(key);
  return token ? *token : "";
}

// The role under which a space was filed, or empty for an ordinary space, an unlisted one or a
// list that cannot be read. Callers use a non-empty result as the test for a demo space.
std::string Spaces::DemoRoleOf(const SessionKey& key) const {
  auto list = store_->Of(key.profile_id);
  if (!list) return "";
  for (const auto& r : *list) {
    if (r.host == key.address.host && r.slug == key.address.slug) return r.demo_role;
  }
  return "";
}

// The gate before each read and sign-in: the address must be valid, listed for this profile, and
// that profile must be the connected one. The order leaves the question about the connection for
// last, after the checks on the key and the store.
bool Spaces::reachable(const ContextPtr& ctx, const SessionKey& key) {
  return !key.profile_id.empty() && rules_.Valid(key.address) &&
         store_->Has(key.profile_id, key.address) && ConnectedProfile(ctx) == key.profile_id;
}

// Logs a failure at Info when its text differs from the last one for this space, and at Debug when
// it repeats. A space polled while its portal is down thus gives one Info line until the text
// changes or reached() clears the entry.
void Spaces::NotReached(const SessionKey& key, const Error& err) {
  bool repeat = false;
  {
    std::lock_guard lock(mu_);
    auto& last = unreachable_[key];
    repeat = last == err.Text();
    last = err.Text();
  }
  if (repeat) {
    log::Debug("space {}: {}", key.address.String(), err);
  } else {
    log::Info("space {}: {}", key.address.String(), err);
  }
}

void Spaces::TooLongForThePage(const SpaceRef& ref, std::size_t bytes) {
  NotReached(ref.key(),
             PortalError{.code = std::string(code::kUnreadable),
                         .status = 200,
                         .cause = Error(fmt::format(
                             "its answer of {} bytes is more than the page takes", bytes))}
                 .AsError());
}

// Erasing the entry both resets the repeat check of NotReached and tells whether there was a
// failure to recover from, so an ordinary success logs nothing.
void Spaces::reached(const SessionKey& key) {
  bool was = false;
  {
    std::lock_guard lock(mu_);
    was = unreachable_.erase(key) > 0;
  }
  if (was) log::Info("space {}: reached again", key.address.String());
}

// Looks up the role's space, checks that it is still this one, trades the role's token for a
// session and keeps it. Every failure comes back as an error for DemoRefused to sort.
Result<std::string> Spaces::DemoSignIn(const ContextPtr& ctx, const SessionKey& key,
                                       const std::string& role) {
  auto space = demo_->RoleSpace(ctx, role);
  if (!space) return Fail(Unreachable(Error::Wrap("the roles document", space.error())));
  if (!*space) return Fail(NotFoundRefusal());
  auto target = rules_.Pasted((*space)->url);
  // A demo session is opened only for the space that the role names now.
  if (!target || target->address != key.address) return Fail(NotFoundRefusal());
  auto session = client_->DemoSession(ctx, key.address, (*space)->token);
  if (!session) return Fail(session.error());
  // A session that cannot be kept is not handed out either: the caller sees an unreachable space
  // and a later read tries again.
  if (auto r = tokens_->SetToken(key, session->token); !r) {
    log::Warn("keep a demo space's session: {}", r.error());
    return Fail(Unreachable(r.error()));
  }
  log::Info("opened the demo space {}", key.address.String());
  return session->token;
}

// Gives a token or an outcome that ends the read, not both. Two empty strings mean that there is
// no session and none can be opened here, and AskOnce decides whether the read may go on without
// one.
std::pair<std::string, Outcome> Spaces::SessionOf(const ContextPtr& ctx, const SessionKey& key) {
  std::string token = TokenOf(key);
  if (!token.empty() || !demo_) return {token, ""};
  const std::string role = DemoRoleOf(key);
  if (role.empty()) return {"", ""};
  auto opened = DemoSignIn(ctx, key, role);
  if (opened) return {*opened, ""};
  Outcome word = DemoRefused(opened.error());
  if (word == kOutcomeAccessEnded) {
    log::Info("demo space {}: access to it has ended", key.address.String());
  } else if (word == kOutcomeUnreachable) {
    NotReached(key, opened.error());
  } else {
    log::Info("demo space {}: the portal refused its demo token: {}", key.address.String(),
              opened.error());
  }
  return {"", word};
}

// One read at one address, with at most one renewal of a demo session. A non-empty word is the
// final outcome; an empty word comes with the error, which ask() may still answer by following a
// move.
std::pair<Outcome, std::optional<Error>> Spaces::AskOnce(const ContextPtr& ctx,
                                                         const SessionKey& key, bool needs_session,
                                                         const ReadFn& read) {
  auto [token, word] = SessionOf(ctx, key);
  if (!word.empty()) return {word, std::nullopt};
  if (token.empty() && needs_session) return {std::string(kOutcomeSignIn), std::nullopt};
  std::optional<Error> err;
  if (auto r = read(key.address, token); !r) err = r.error();
  // Only a demo space can renew its session without the user. For an ordinary space the sign-in
  // error passes on to refused(), and an ended access is not retried at all.
  if (HasCode(err, code::kSignIn) && !AsPortalError(*err)->AccessEnded() && demo_ &&
      !DemoRoleOf(key).empty()) {
    // SessionOf opens a new session only when no token is kept, so the rejected one has to go
    // first or the second read would carry it again.
    DropSession(key);
    auto [renewed, renew_word] = SessionOf(ctx, key);
    if (!renew_word.empty()) return {renew_word, std::nullopt};
    err.reset();
    if (auto r = read(key.address, renewed); !r) err = r.error();
    // A session just opened and already rejected would fail again, so the renewal stops here
    // rather than looping.
    if (HasCode(err, code::kSignIn)) {
      DropSession(key);
      return {std::string(kOutcomeDemoRefused), std::nullopt};
    }
  }
  if (err) return {"", err};
  return {std::string(kOutcomeOk), std::nullopt};
}

// Moves a space's listing and session to the address that the portal's error names. Returns the
// new key and true only when the store has moved the entry; otherwise the old key stays in force
// and the caller handles the original error.
std::pair<SessionKey, bool> Spaces::follow(const SessionKey& key, const std::optional<Error>& err) {
  if (!err) return {key, false};
  // Rules::Moved accepts only a valid address on another host with the same
  // slug: a session token follows nowhere else.
  auto to = rules_.Moved(*err, key.address);
  if (!to) return {key, false};
  // A demo space takes its address from the roles document, and DemoSignIn refuses any other, so a
  // portal's pointer does not move it.
  if (!DemoRoleOf(key).empty()) return {key, false};
  const SessionKey moved{key.profile_id, *to};
  bool back = false;
  {
    std::lock_guard lock(mu_);
    // Two portals that name each other would send a space back and forth. After a move from A to
    // B, A is in left_, so an answer from B that points to A is not followed.
    back = left_.contains(moved);
    left_[key] = true;
  }
  if (back) return {key, false};
  // The session is copied before the old one is dropped below, and only where the new address has
  // none, so a session already kept there is not overwritten.
  if (std::string token = TokenOf(key); !token.empty() && TokenOf(moved).empty()) {
    if (auto r = tokens_->SetToken(moved, token); !r) {
      log::Warn("keep a moved space's session: {}", r.error());
    }
  }
  auto [listed, r] = store_->Move(key.profile_id, key.address, *to);
  if (!r) {
    log::Warn("move a space to its private address: {}", r.error());
    return {key, false};
  }
  if (!listed) return {key, false};
  DropSession(key);
  widgets_->Forget(key);
  log::Info("space {}: its portal reads it at {}; moved there", key.address.String(), to->String());
  return {moved, true};
}

// Turns the error left after renewal and moves into an outcome, with its side effects: a sign-in
// error removes the token and marks the widget signed out, and a terms error tells the widget.
// Codes without a case of their own count as unreachable.
Spaces::Asked Spaces::refused(const SessionKey& key, const Error& err) {
  const PortalError* pe = AsPortalError(err);
  if (pe == nullptr) return {std::string(kOutcomeUnreachable)};
  if (pe->code == code::kSignIn) {
    if (auto r = tokens_->RemoveToken(key); !r) {
      log::Warn("remove a space's ended session: {}", r.error());
    }
    widgets_->SignedOut(key, now_());
    if (pe->AccessEnded()) return {std::string(kOutcomeAccessEnded), "", EndedOf(*pe)};
    return {std::string(kOutcomeSignIn)};
  }
  if (pe->code == code::kTooNew) return {std::string(kOutcomeUpdate)};
  if (pe->code == code::kNotFound) return {std::string(kOutcomeNotFound)};
  if (pe->code == code::kTermsRequired) {
    widgets_->Terms(key);
    return {std::string(kOutcomeTerms), pe->terms_path};
  }
  NotReached(key, err);
  return {std::string(kOutcomeUnreachable)};
}

// The road of all three reads. It follows one move at most, and then rewrites ref, so the caller
// must take its key from ref after this call to file results under the new address.
Spaces::Asked Spaces::ask(const ContextPtr& ctx, SpaceRef& ref, bool needs_session,
                          const ReadFn& read) {
  auto [word, err] = AskOnce(ctx, ref.key(), needs_session, read);
  if (auto [to, moved] = follow(ref.key(), err); moved) {
    ref = {to.profile_id, to.address.host, to.address.slug};
    std::tie(word, err) = AskOnce(ctx, to, needs_session, read);
  }
  if (!err) return {word};
  return refused(ref.key(), *err);
}

// Works without a session, unlike the other two reads, so a signed-out user can still get the
// space document. Success also clears the unreachable mark, feeds the widget and updates the
// stored name; a failure to store the name does not spoil the answer.
SpaceAnswer Spaces::Space(const ContextPtr& ctx, SpaceRef ref) {
  if (!reachable(ctx, ref.key())) return {std::string(kOutcomeNotConnected)};
  AskedSpace(ref.key());
  std::optional<spaces::Space> doc;
  Asked a = ask(ctx, ref, false, [&](const Address& at, const std::string& token) -> Result<void> {
    auto got = DecodeBody(client_->SpaceBody(ctx, at, token), DecodeSpace, kDocumentTooNew);
    if (!got) return Fail(got.error());
    doc = std::move(*got);
    return {};
  });
  if (a.outcome != kOutcomeOk) return {a.outcome, std::nullopt, a.terms_path, a.ended};
  // Taken after ask(), which may have changed ref to a moved address.
  const SessionKey key = ref.key();
  reached(key);
  ReadForWidget(ctx, ref, *doc);
  if (auto r =
          store_->Describe(key.profile_id, key.address, doc->name, doc->organisation, doc->card);
      !r) {
    log::Warn("remember a space's name: {}", r.error());
  }
  return {a.outcome, std::move(doc), "", std::nullopt};
}

DashboardAnswer Spaces::Dashboard(const ContextPtr& ctx, SpaceRef ref,
                                  const std::string& dashboard_id, bool open) {
  if (!reachable(ctx, ref.key())) return {std::string(kOutcomeNotConnected)};
  std::optional<spaces::Dashboard> doc;
  Asked a = ask(ctx, ref, true, [&](const Address& at, const std::string& token) -> Result<void> {
    auto got = DecodeBody(client_->DashboardBody(ctx, at, token, dashboard_id, open),
                          DecodeDashboard, kDocumentTooNew);
    if (!got) return Fail(got.error());
    doc = std::move(*got);
    return {};
  });
  if (a.outcome != kOutcomeOk) return {a.outcome, std::nullopt, a.terms_path, a.ended};
  // Recorded only after a successful read that the caller marked as an opening, so a refused one
  // leaves the stored time alone.
  if (open) {
    if (auto r = store_->Opened(ref.profile_id, ref.address(), now_()); !r) {
      log::Warn("remember when a space was open: {}", r.error());
    }
  }
  return {a.outcome, std::move(doc), "", std::nullopt};
}

TrendAnswer Spaces::Trend(const ContextPtr& ctx, SpaceRef ref, const std::string& dashboard_id,
                          const std::string& panel_id, const std::string& range) {
  if (!reachable(ctx, ref.key())) return {std::string(kOutcomeNotConnected)};
  std::optional<spaces::Trend> doc;
  Asked a = ask(ctx, ref, true, [&](const Address& at, const std::string& token) -> Result<void> {
    auto got = DecodeBody(client_->TrendBody(ctx, at, token, dashboard_id, panel_id, range),
                          DecodeTrend, kDocumentTooNew);
    if (!got) return Fail(got.error());
    doc = std::move(*got);
    return {};
  });
  if (a.outcome != kOutcomeOk) return {a.outcome};
  return {a.outcome, std::move(doc)};
}

// Drops the profile's demo spaces except the one with both this role and this address; an empty
// role drops them all. Ordinary spaces have no role and are skipped. If the same role now names
// another address, the old entry goes too.
void Spaces::ForgetDemoSpaces(const std::string& profile_id, const std::string& role,
                              const Address& a) {
  auto list = store_->Of(profile_id);
  if (!list) return;
  for (const auto& r : *list) {
    if (r.demo_role.empty()) continue;
    if (!role.empty() && r.demo_role == role && r.GetAddress() == a) continue;
    const SessionKey key{profile_id, r.GetAddress()};
    DropSession(key);
    widgets_->Forget(key);
    if (auto f = store_->Forget(profile_id, key.address); !f) {
      log::Warn("forget the old demo role's space: {}", f.error());
    }
  }
}

// Brings the stored demo space in line with the roles document. Entries are dropped when the
// profile has no role or the role has no space yet, but kept when the document cannot be read, so
// an outage does not cost the user a filed space.
DemoSpaceAnswer Spaces::DemoSpace(const ContextPtr& ctx) {
  if (!demo_) return {std::string(kDemoSpaceNone)};
  const DemoState state = demo_->Demo();
  if (state.profile_id.empty()) return {std::string(kDemoSpaceNone)};
  if (ConnectedProfile(ctx) != state.profile_id) return {std::string(kDemoSpaceNone)};
  if (!state.role) {
    ForgetDemoSpaces(state.profile_id, "", {});
    return {std::string(kDemoSpaceNoRole)};
  }
  auto space = demo_->RoleSpace(ctx, *state.role);
  if (!space) {
    log::Debug("demo space: the roles document: {}", space.error());
    return {std::string(kDemoSpaceUnreachable)};
  }
  if (!*space) {
    ForgetDemoSpaces(state.profile_id, "", {});
    return {std::string(kDemoSpacePreparing)};
  }
  auto target = rules_.Pasted((*space)->url);
  if (!target || !rules_.Valid(target->address)) {
    log::Warn("demo space: the role {} names a space that is not one", *state.role);
    return {std::string(kDemoSpacePreparing)};
  }
  const Address a = target->address;
  // Old entries go before the new one is filed; the current space, if already listed, is spared
  // and keeps its session.
  ForgetDemoSpaces(state.profile_id, *state.role, a);
  if (auto r = store_->RememberDemo(state.profile_id, a, *state.role); !r) {
    log::Warn("file the demo space: {}", r.error());
    return {std::string(kDemoSpaceUnreachable)};
  }
  return {std::string(kDemoSpaceFiled), SpaceRef{state.profile_id, a.host, a.slug}};
}

// Notes the time of the request, before its result is known, so failed reads count as well.
void Spaces::AskedSpace(const SessionKey& key) {
  const auto t = now_();
  std::lock_guard lock(mu_);
  widget_reads_[key] = t;
}

// A space not asked for yet gives the clock's epoch, which compares as older than any recent read.
std::chrono::system_clock::time_point Spaces::LastWidgetRead(const SessionKey& key) {
  std::lock_guard lock(mu_);
  auto it = widget_reads_.find(key);
  return it == widget_reads_.end() ? std::chrono::system_clock::time_point{} : it->second;
}

// Fetches the logo only if the widget store accepts the document. An empty path clears the logo,
// while a failed fetch makes no Logo call at all.
void Spaces::ReadForWidget(const ContextPtr& ctx, const SpaceRef& ref, const spaces::Space& space) {
  const SessionKey key = ref.key();
  if (!widgets_->Read(key, space, now_())) return;
  const std::string& path = space.for_widget.logo_path;
  if (path.empty()) {
    widgets_->Logo(key, std::nullopt);
    return;
  }
  auto logo = client_->Logo(ctx, key.address, TokenOf(key), path);
  if (!logo) {
    log::Debug("space {}: the supplier's logo for the widget: {}", key.address.String(),
               logo.error());
    return;
  }
  widgets_->Logo(key, std::move(*logo));
}

}  // namespace tb::spaces

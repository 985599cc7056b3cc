// The preferences file's JSON form.
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>

#include "internal/daemon/status.h"
#include "internal/prefs/prefs.h"
#include "internal/spaces/reading.h"

namespace tb::prefs {
namespace {

using daemon::ProfileDemo;
using daemon::ProfileSignIn;
using Clock = std::chrono::system_clock;

// The text members of a record, with their keys in the order written; an
// optional one is left out when empty.
template <class T>
struct TextField {
  const char* key;
  std::string T::*member;
  bool optional = false;
};
template <class T>
using TextFields = std::initializer_list<TextField<T>>;

const TextFields<signin::Settings> kEntra = {
    {"tenantId", &signin::Settings::TenantID},
    {"clientId", &signin::Settings::ClientID},
    {"connectorId", &signin::Settings::ConnectorID, true},
};
const TextFields<signin::Account> kAccount = {
    {"identifier", &signin::Account::Identifier},
    {"username", &signin::Account::Username},
    {"tenantId", &signin::Account::TenantID},
    {"clientId", &signin::Account::ClientID},
};
const TextFields<daemon::DemoRole> kRole = {
    {"id", &daemon::DemoRole::ID},
    {"title", &daemon::DemoRole::Title},
    {"subtitle", &daemon::DemoRole::Subtitle, true},
    {"symbol", &daemon::DemoRole::Symbol, true},
};

template <class J, class T>
J Texts(const T& record, TextFields<T> fields) {
  J j = J::object();
  for (const auto& f : fields) {
    if (!f.optional || !(record.*f.member).empty()) j[f.key] = record.*f.member;
  }
  return j;
}

std::string FormatTime(Clock::time_point at) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return daemon::FormatRFC3339(
      {.seconds = seconds.count(), .nanos = static_cast<std::int32_t>((since - seconds).count())});
}

// J is the file's ordered form or the event's plain one; the writer is the
// same, so the window sees exactly what the file holds.
template <class J>
J Build(const Preferences& p) {
  J j = J::object();
  j["language"] = p.Language;
  j["quitOnClose"] = p.QuitOnClose;
  if (!p.SignIn.empty()) {
    J all = J::object();
    for (const auto& [id, s] : p.SignIn) {
      J e = J::object();
      if (!s.Method.empty()) e["method"] = s.Method;
      if (s.Entra) e["entra"] = Texts<J>(*s.Entra, kEntra);
      if (s.Account) e["account"] = Texts<J>(*s.Account, kAccount);
      all[id] = std::move(e);
    }
    j["signIn"] = std::move(all);
  }
  if (p.ToldStillRunning) j["toldStillRunning"] = true;
  if (!p.Demo.empty()) {
    J all = J::object();
    for (const auto& [id, d] : p.Demo) {
      J e = J::object();
      if (d.Role) e["role"] = Texts<J>(*d.Role, kRole);
      if (d.Start) e["start"] = FormatTime(*d.Start);
      if (d.Minutes != 0) e["minutes"] = d.Minutes;
      all[id] = std::move(e);
    }
    j["demo"] = std::move(all);
  }
  if (!p.Units.system.empty() || !p.Units.custom.empty()) {
    J u = J::object();
    u["system"] = p.Units.system;
    if (!p.Units.custom.empty()) {
      J c = J::object();
      for (const auto& [q, unit] : p.Units.custom) c[q] = unit;
      u["custom"] = std::move(c);
    }
    j["units"] = std::move(u);
  }
  if (!p.SeenVersion.empty()) j["seenVersion"] = p.SeenVersion;
  return j;
}

// Reads one object's members by key. A missing key or null leaves the target
// as it is; any other value of the wrong type fails, naming the key only. The
// first failure sticks in `bad`, shared by the readers of nested objects, and
// every later read does nothing.
class Fields {
  // A map member's key is the user's (a profile id, a quantity), not the
  // document's shape: it stays out of messages like every other byte of it.
  static constexpr const char* kMember = "member";

 public:
  Fields(const nlohmann::json& object, std::string where, std::string& bad)
      : object_(object), where_(std::move(where)), bad_(bad) {}

  void Text(const char* key, std::string& out) const {
    const auto* v = find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return wrong(key, "a text");
    out = v->get<std::string>();
  }

  void Flag(const char* key, bool& out) const {
    const auto* v = find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return wrong(key, "true or false");
    out = v->get<bool>();
  }

  void Whole(const char* key, int& out) const {
    const auto* v = find(key);
    if (v == nullptr) return;
    bool fits = false;
    if (v->is_number_unsigned()) {
      fits = v->get<std::uint64_t>() <= INT_MAX;
    } else if (v->is_number_integer()) {
      fits = v->get<std::int64_t>() >= INT_MIN && v->get<std::int64_t>() <= INT_MAX;
    }
    if (!fits) return wrong(key, "a whole number in range");
    out = static_cast<int>(v->get<std::int64_t>());
  }

  void Time(const char* key, std::optional<Clock::time_point>& out) const {
    const auto* v = find(key);
    if (v == nullptr) return;
    auto instant = v->is_string() ? spaces::ParseTime(v->get<std::string>()) : std::nullopt;
    auto at = instant ? instant->TimePoint() : std::nullopt;
    if (!at) return wrong(key, "an RFC 3339 time");
    out = *at;
  }

  // Reads the member with `read` when it is an object; true when it did.
  bool Object(const char* key, const std::function<void(const Fields&)>& read) const {
    const auto* v = find(key);
    if (v == nullptr) return false;
    if (!v->is_object()) {
      wrong(key, "an object");
      return false;
    }
    read(Fields(*v, where(key), bad_));
    return true;
  }

  // Reads a record of texts when the member is an object.
  template <class T>
  void Record(const char* key, std::optional<T>& out, TextFields<T> fields) const {
    T record;
    if (Object(key, [&](const Fields& r) {
          for (const auto& f : fields) r.Text(f.key, record.*f.member);
        })) {
      out = std::move(record);
    }
  }

  // Reads every member of a map of objects with `read`, by the member's key.
  void Records(const char* key,
               const std::function<void(const std::string&, const Fields&)>& read) const {
    Object(key, [&](const Fields& all) {
      for (const auto& [name, v] : all.object_.items()) {
        if (!v.is_object()) return all.wrong(kMember, "an object");
        read(name, Fields(v, all.where(kMember), bad_));
      }
    });
  }

  // Reads a map of texts.
  void Texts(const char* key, std::map<std::string, std::string>& out) const {
    Object(key, [&](const Fields& all) {
      for (const auto& [name, v] : all.object_.items()) {
        if (!v.is_string()) return all.wrong(kMember, "a text");
        out[name] = v.get<std::string>();
      }
    });
  }

 private:
  const nlohmann::json* find(const char* key) const {
    if (!bad_.empty()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string where(std::string_view key) const { return where_ + "." + std::string(key); }

  void wrong(const char* key, std::string_view what) const {
    if (bad_.empty()) bad_ = fmt::format("{} is not {}", where(key), what);
  }

  const nlohmann::json& object_;
  std::string where_;
  std::string& bad_;
};

ProfileSignIn DecodeSignIn(const Fields& f) {
  ProfileSignIn s;
  f.Text("method", s.Method);
  f.Record("entra", s.Entra, kEntra);
  f.Record("account", s.Account, kAccount);
  return s;
}

ProfileDemo DecodeDemo(const Fields& f) {
  ProfileDemo d;
  f.Record("role", d.Role, kRole);
  f.Time("start", d.Start);
  f.Whole("minutes", d.Minutes);
  return d;
}

}  // namespace

std::string Encode(const Preferences& p) {
  return Build<nlohmann::ordered_json>(p).dump(2, ' ', false,
                                               nlohmann::json::error_handler_t::replace) +
         "\n";
}

nlohmann::json ToJson(const Preferences& p) { return Build<nlohmann::json>(p); }

Result<Preferences> Decode(std::string_view bytes) {
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded()) return Fail("decode preferences: not well-formed JSON");
  if (!j.is_object()) return Fail("decode preferences: not a JSON object");
  std::string bad;
  Fields f(j, "preferences", bad);
  Preferences p;
  f.Text("language", p.Language);
  f.Flag("quitOnClose", p.QuitOnClose);
  f.Records("signIn",
            [&](const std::string& id, const Fields& e) { p.SignIn[id] = DecodeSignIn(e); });
  f.Flag("toldStillRunning", p.ToldStillRunning);
  f.Records("demo", [&](const std::string& id, const Fields& e) { p.Demo[id] = DecodeDemo(e); });
  f.Object("units", [&](const Fields& u) {
    u.Text("system", p.Units.system);
    u.Texts("custom", p.Units.custom);
  });
  f.Text("seenVersion", p.SeenVersion);
  if (!bad.empty()) return Fail("decode preferences: " + bad);
  return p;
}

}  // namespace tb::prefs

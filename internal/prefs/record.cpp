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
    {"tenantId", &signin::Settings::tenant_id},
    {"clientId", &signin::Settings::client_id},
    {"connectorId", &signin::Settings::connector_id, true},
};
const TextFields<signin::Account> kAccount = {
    {"identifier", &signin::Account::identifier},
    {"username", &signin::Account::username},
    {"tenantId", &signin::Account::tenant_id},
    {"clientId", &signin::Account::client_id},
};
const TextFields<daemon::DemoRole> kRole = {
    {"id", &daemon::DemoRole::id},
    {"title", &daemon::DemoRole::title},
    {"subtitle", &daemon::DemoRole::subtitle, true},
    {"symbol", &daemon::DemoRole::symbol, true},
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
  j["language"] = p.language;
  j["quitOnClose"] = p.quit_on_close;
  if (!p.sign_in.empty()) {
    J all = J::object();
    for (const auto& [id, s] : p.sign_in) {
      J e = J::object();
      if (!s.method.empty()) e["method"] = s.method;
      if (s.entra) e["entra"] = Texts<J>(*s.entra, kEntra);
      if (s.account) e["account"] = Texts<J>(*s.account, kAccount);
      all[id] = std::move(e);
    }
    j["signIn"] = std::move(all);
  }
  if (p.told_still_running) j["toldStillRunning"] = true;
  if (!p.demo.empty()) {
    J all = J::object();
    for (const auto& [id, d] : p.demo) {
      J e = J::object();
      if (d.role) e["role"] = Texts<J>(*d.role, kRole);
      if (d.start) e["start"] = FormatTime(*d.start);
      if (d.minutes != 0) e["minutes"] = d.minutes;
      all[id] = std::move(e);
    }
    j["demo"] = std::move(all);
  }
  if (!p.units.system.empty() || !p.units.custom.empty()) {
    J u = J::object();
    u["system"] = p.units.system;
    if (!p.units.custom.empty()) {
      J c = J::object();
      for (const auto& [q, unit] : p.units.custom) c[q] = unit;
      u["custom"] = std::move(c);
    }
    j["units"] = std::move(u);
  }
  if (!p.seen_version.empty()) j["seenVersion"] = p.seen_version;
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
  f.Text("method", s.method);
  f.Record("entra", s.entra, kEntra);
  f.Record("account", s.account, kAccount);
  return s;
}

ProfileDemo DecodeDemo(const Fields& f) {
  ProfileDemo d;
  f.Record("role", d.role, kRole);
  f.Time("start", d.start);
  f.Whole("minutes", d.minutes);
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
  f.Text("language", p.language);
  f.Flag("quitOnClose", p.quit_on_close);
  f.Records("signIn",
            [&](const std::string& id, const Fields& e) { p.sign_in[id] = DecodeSignIn(e); });
  f.Flag("toldStillRunning", p.told_still_running);
  f.Records("demo", [&](const std::string& id, const Fields& e) { p.demo[id] = DecodeDemo(e); });
  f.Object("units", [&](const Fields& u) {
    u.Text("system", p.units.system);
    u.Texts("custom", p.units.custom);
  });
  f.Text("seenVersion", p.seen_version);
  if (!bad.empty()) return Fail("decode preferences: " + bad);
  return p;
}

}  // namespace tb::prefs

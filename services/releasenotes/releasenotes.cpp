#include "services/releasenotes/releasenotes.h"

#include "base/context/context.h"
#include "base/log/log.h"
#include "base/weburl/weburl.h"

namespace tb::services {

using json = nlohmann::json;

void to_json(json& j, const NotesView& v) {
  j = json{{"state", v.state}, {"releases", v.releases}};
}

ReleaseNotes::ReleaseNotes(std::shared_ptr<releasenotes::Client> client,
                           std::shared_ptr<shell::Browser> opener, releasenotes::Updated updated,
                           std::string downloads)
    : client_(std::move(client)),
      opener_(std::move(opener)),
      downloads_(std::move(downloads)),
      updated_(std::move(updated)) {}

NotesView ReleaseNotes::Between(std::string_view from, std::string_view to) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kNotesLimit);
  auto releases = client_->Between(ctx, from, to);
  cancel();
  if (releases) return {"read", std::move(*releases)};
  if (releases.error().Is(releasenotes::kNoApp)) return {"none", {}};
  log::Warn("read the release notes from {} to {}: {}", from, to, releases.error());
  return {"failed", {}};
}

releasenotes::Updated ReleaseNotes::TakeUpdated() {
  std::lock_guard lock(mu_);
  return std::exchange(updated_, {});
}

std::string ReleaseNotes::OpenDownloads() { return opener_->Open(downloads_) ? "" : "browser"; }

std::string ReleaseNotes::OpenLink(std::string_view address) {
  auto url = weburl::Parse(address);
  if (!url || url->scheme != "https" || url->host.empty()) return "failed";
  // The scheme as the reader normalised it; the rest as it was read.
  const std::string normal = "https" + std::string(address.substr(address.find(':')));
  return opener_->Open(normal) ? "" : "browser";
}

namespace {

// The call's arguments as `n` texts.
Result<std::vector<std::string>> Texts(const json& args, std::size_t n, std::string_view method) {
  if (!args.is_array() || args.size() != n) {
    return Fail(fmt::format("ReleaseNotes.{} takes {} arguments", method, n));
  }
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (!a.is_string()) return Fail(fmt::format("ReleaseNotes.{} takes texts", method));
    out.push_back(a.get<std::string>());
  }
  return out;
}

}  // namespace

void Register(shell::Services& services, std::shared_ptr<ReleaseNotes> notes) {
  services.Bind("ReleaseNotes", "Between", [notes](const json& args) -> Result<json> {
    auto a = Texts(args, 2, "Between");
    if (!a) return Fail(a.error());
    return json(notes->Between((*a)[0], (*a)[1]));
  });
  services.Bind("ReleaseNotes", "TakeUpdated", [notes](const json& args) -> Result<json> {
    if (auto a = Texts(args, 0, "TakeUpdated"); !a) return Fail(a.error());
    return json(notes->TakeUpdated());
  });
  services.Bind("ReleaseNotes", "OpenDownloads", [notes](const json& args) -> Result<json> {
    if (auto a = Texts(args, 0, "OpenDownloads"); !a) return Fail(a.error());
    return json(notes->OpenDownloads());
  });
  services.Bind("ReleaseNotes", "OpenLink", [notes](const json& args) -> Result<json> {
    auto a = Texts(args, 1, "OpenLink");
    if (!a) return Fail(a.error());
    return json(notes->OpenLink((*a)[0]));
  });
}

}  // namespace tb::services

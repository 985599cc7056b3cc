/*
 * Answers the main window's calls about release notes by passing reads to a shared client and
 * pages to a shared browser. Register binds each call to a lambda holding the shared_ptr, so the
 * service lives while its bindings do. Expected failures come back as words inside a successful
 * answer. Only updated_ changes after construction, and mu_ guards it.
 */
#include "services/releasenotes/releasenotes.h"

#include "base/context/context.h"
#include "base/log/log.h"
#include "base/weburl/weburl.h"

namespace tb::services {

using Json = nlohmann::json;

void to_json(Json& j, const NotesView& v) {
  j = Json{{"state", v.state}, {"releases", v.releases}};
}

ReleaseNotes::ReleaseNotes(std::shared_ptr<releasenotes::Client> client,
                           std::shared_ptr<shell::Browser> opener, releasenotes::Updated updated,
                           std::string downloads)
    : client_(std::move(client)),
      opener_(std::move(opener)),
      downloads_(std::move(downloads)),
      updated_(std::move(updated)) {}

NotesView ReleaseNotes::Between(const ContextPtr& parent, std::string_view from,
                                std::string_view to) {
  auto [ctx, cancel] = Context::WithTimeout(parent, kNotesLimit);
  auto releases = client_->Between(ctx, from, to);
  cancel();
  if (releases) return {"read", std::move(*releases)};
  if (releases.error().Is(releasenotes::kNoApp)) return {"none", {}};
  // Asks parent, not ctx: cancel() above has already ended ctx, so asking it would make every
  // failure look like a page that left. A plain time-out leaves parent alive and reaches the
  // warning.
  if (parent->Done()) {
    // The page that asked has gone, or the program quits.
    log::Debug("read the release notes from {} to {}: {}", from, to, releases.error());
    return {"failed", {}};
  }
  log::Warn("read the release notes from {} to {}: {}", from, to, releases.error());
  return {"failed", {}};
}

releasenotes::Updated ReleaseNotes::TakeUpdated() {
  std::lock_guard lock(mu_);
  // Leaves an empty Updated behind, so a second caller gets empty versions.
  return std::exchange(updated_, {});
}

std::string ReleaseNotes::OpenDownloads() { return opener_->Open(downloads_) ? "" : "browser"; }

std::string ReleaseNotes::OpenLink(std::string_view address) {
  auto url = weburl::Parse(address);
  // An address such as "https:tarnbrook.test" has the right scheme but no host. Past this check a
  // scheme is certain, so the first colon is the one that ends it.
  if (!url || url->scheme != "https" || url->host.empty()) return "failed";
  // The scheme as the reader normalised it; the rest as it was read.
  const std::string normal = "https" + std::string(address.substr(address.find(':')));
  return opener_->Open(normal) ? "" : "browser";
}

void Register(shell::Services& services, std::shared_ptr<ReleaseNotes> notes) {
  services.Bind("ReleaseNotes", "Between",
                [notes](const ContextPtr& ctx, const std::string& from, const std::string& to) {
                  return notes->Between(ctx, from, to);
                });
  services.Bind("ReleaseNotes", "TakeUpdated", [notes] { return notes->TakeUpdated(); });
  services.Bind("ReleaseNotes", "OpenDownloads", [notes] { return notes->OpenDownloads(); });
  services.Bind("ReleaseNotes", "OpenLink",
                [notes](const std::string& address) { return notes->OpenLink(address); });
}

}  // namespace tb::services

// The ReleaseNotes service that the main window calls: the notes between two
// versions, what the last update brought, and the ways out to the browser.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/releasenotes/releasenotes.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::services {

inline constexpr std::chrono::seconds kNotesLimit{20};

// "read", "failed" or "none" (no notes are published for this system); the
// releases are empty unless read.
struct NotesView {
  std::string state;
  std::vector<releasenotes::Release> releases;
};
void to_json(nlohmann::json& j, const NotesView& v);

// Safe for calls from any thread.
class ReleaseNotes {
 public:
  // `updated` is what UpdatedOf found at start-up; `downloads` is the maker's
  // downloads page.
  ReleaseNotes(std::shared_ptr<releasenotes::Client> client, std::shared_ptr<shell::Browser> opener,
               releasenotes::Updated updated, std::string downloads);

  // Read under ctx, and within kNotesLimit.
  NotesView Between(const ContextPtr& ctx, std::string_view from, std::string_view to);
  // The update found at start-up, to the first caller only.
  releasenotes::Updated TakeUpdated();
  // Problem words: "" or "browser".
  std::string OpenDownloads();
  // Problem words: "", "browser", or "failed" for anything but an https
  // address with a host.
  std::string OpenLink(std::string_view address);

 private:
  const std::shared_ptr<releasenotes::Client> client_;
  const std::shared_ptr<shell::Browser> opener_;
  const std::string downloads_;
  std::mutex mu_;  // guards updated_
  releasenotes::Updated updated_;
};

// Binds "ReleaseNotes.Between", "TakeUpdated", "OpenDownloads" and "OpenLink".
void Register(shell::Services& services, std::shared_ptr<ReleaseNotes> notes);

}  // namespace tb::services

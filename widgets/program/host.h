// The desktop host: one undecorated window per configured widget instance,
// below the other windows, on every workspace and off the taskbar. Each is
// drawn again at its timeline's dates and when the desktop program's reload
// signal arrives on the session bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "widgets/kit/records.h"
#include "widgets/program/render.h"

namespace tbw {

// The reload signal that the desktop program sends after it changed the
// widgets folder: named after the application identifier.
std::string ReloadInterface();  // "<app id>.Widgets"
std::string ReloadPath();       // "/<app id with / for .>/Widgets"
inline constexpr const char* kReloadSignal = "ReloadAllTimelines";

// Only the widget-space link of the desktop program is ever opened.
bool Openable(const std::string& link);

// One configured widget: its file in the host's folder.
struct Instance {
  std::string file;
  WidgetRequest request;
  std::optional<int> x, y;
  // The colour scheme the file fixes; without one the widget follows the
  // desktop's (`request.dark` is then set at each drawing).
  std::optional<bool> dark;
};
// The host's folder, "tarnbrook-widgets" beside the desktop program's folder
// (ProgramFolder) in the configuration folder.
std::string HostFolderBeside(const std::string& program_folder);
std::optional<Instance> DecodeInstance(const std::string& file, std::string_view bytes);
std::string EncodeInstance(const Instance& instance);
// The instances in the folder's "*.json" files, by file name; unreadable ones
// are reported on `err` and left out.
std::vector<Instance> ReadInstances(const std::string& folder, std::ostream& err);
// Writes an instance's file through a temporary file and a rename.
bool WriteInstance(const std::string& folder, const Instance& instance);

struct HostConfig {
  std::string folder;
  std::function<Time()> clock;
  std::function<void(const std::string& link)> open;  // default: GIO
  std::function<SpaceWidgetStore()> store;            // default: the shared folder
};

class Host {
 public:
  explicit Host(HostConfig config);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens the windows and listens for the reload signal; false when the
  // session bus cannot be reached (the windows still open).
  bool Start(std::ostream& err);
  // Draws every window again from the folder as it is now.
  void RefreshAll();
  std::size_t windows() const;
  // How many times the windows were drawn afresh, for tests.
  int refreshes() const;

  struct Window;

 private:
  friend struct Window;
  HostConfig config_;
  std::vector<std::unique_ptr<Window>> windows_;
  unsigned subscription_ = 0;
  void* bus_ = nullptr;
  int refreshes_ = 0;
};

int RunHost(std::ostream& err);
int SendReload(std::ostream& err);

}  // namespace tbw

// The desktop services that need no toolkit: the browser opener, open at
// login through an XDG autostart file, and facts about the program's host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/shell/shell.h"

namespace tb::desktop {

// The one way the program opens pages in the browser: http and https only,
// handed to GIO as a single argument (no shell sees it).
class Opener final : public shell::Browser {
 public:
  // `launch` starts the default handler for an address already checked;
  // the default asks GIO.
  using Launch = std::function<Result<void>(const std::string& url)>;
  explicit Opener(Launch launch = nullptr);

  Result<void> Open(std::string_view url) override;

 private:
  Launch launch_;
};

// Open at login: "<config>/autostart/<app id>.desktop", where <config> is the
// folder that holds the program's own configuration folder.
class Autostart final : public shell::LoginItem {
 public:
  // `program_folder` is the program's configuration folder ("" when it could
  // not be found); `command` is the program and its arguments, as the session
  // should start it.
  Autostart(std::string program_folder, std::string app_id, std::string name,
            std::vector<std::string> command);

  Result<bool> Enabled() override;
  Result<void> SetEnabled(bool on) override;

  Result<std::string> Path() const;
  std::string Contents() const;

 private:
  std::string program_folder_;
  std::string app_id_;
  std::string name_;
  std::vector<std::string> command_;
};

// An Exec value of a desktop entry for `argv`: each argument quoted by the
// Desktop Entry rules where it needs it, then escaped as a string value. A
// program whose path holds a % is started through /bin/sh, as GLib's reader
// would refuse it.
std::string DesktopExec(const std::vector<std::string>& argv);

class SystemHost final : public shell::Host {
 public:
  // The file this process runs, as it was started; where it has been
  // replaced since (an upgrade), the path the new one lies at.
  Result<std::string> ExecutablePath() override;
  // From the user database.
  Result<std::string> UserName() override;
  // $HOME when set, else the user database.
  Result<std::string> Home() override;
};

// The command that starts this very program again, for the session to run
// at login: its own path, so that a copy off the PATH (a prefix of its own,
// a build folder) starts, and no other installed copy in its place; its
// bare name only when that path cannot be read.
std::vector<std::string> ThisProgramCommand(std::string_view name);

}  // namespace tb::desktop

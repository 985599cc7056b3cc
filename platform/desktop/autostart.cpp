#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/files.h"
#include "platform/desktop/desktop.h"

namespace tb::desktop {
namespace {

// Quotes one argument where the Desktop Entry rules ask for it.
std::string QuoteArg(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  for (char c : arg) {
    if (c == '%') {
      escaped += "%%";  // a field code otherwise
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) return escaped;
  return "\"" + escaped + "\"";
}

// Escapes a value of type string, after the quoting above.
std::string EscapeString(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string DesktopExec(const std::vector<std::string>& argv) {
  // GLib looks for the program an entry names with its %% still doubled, and
  // refuses the entry when that is not there (it expands them only to start
  // it): a program whose path holds a % is started through the shell, which
  // GLib finds, with the path as its $0.
  if (!argv.empty() && argv[0].find('%') != std::string::npos) {
    std::vector<std::string> through_shell{"/bin/sh", "-c", R"(exec "$0" "$@")"};
    through_shell.insert(through_shell.end(), argv.begin(), argv.end());
    return DesktopExec(through_shell);
  }
  std::string quoted;
  for (const auto& arg : argv) {
    if (!quoted.empty()) quoted += ' ';
    quoted += QuoteArg(arg);
  }
  return EscapeString(quoted);
}

Autostart::Autostart(std::string program_folder, std::string app_id, std::string name,
                     std::vector<std::string> command)
    : program_folder_(std::move(program_folder)),
      app_id_(std::move(app_id)),
      name_(std::move(name)),
      command_(std::move(command)) {}

Result<std::string> Autostart::Path() const {
  if (program_folder_.empty()) return Fail("the autostart folder: no configuration folder");
  return files::Join(files::Join(files::Dir(program_folder_), "autostart"), app_id_ + ".desktop");
}

std::string Autostart::Contents() const {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      EscapeString(name_), DesktopExec(command_));
}

Result<bool> Autostart::Enabled() {
  auto path = Path();
  if (!path) return Fail(path.error());
  // Only whether the entry is there matters, and the session follows a link
  // to it (a dotfile manager's, say): look, following links, without reading.
  struct stat st {};
  if (stat(path->c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT) return false;
  return Fail(fmt::format("read the autostart file: stat {}: {}", *path, std::strerror(errno)));
}

Result<void> Autostart::SetEnabled(bool on) {
  auto path = Path();
  if (!path) return Fail(path.error());
  if (!on) {
    if (auto r = files::RemoveFile(*path); !r) return Fail("remove the autostart file", r.error());
    return {};
  }
  std::string folder = path->substr(0, path->rfind('/'));
  if (auto r = files::MakeFolder(folder, 0700); !r) {
    return Fail("create the autostart folder", r.error());
  }
  if (auto r = files::ReplaceFile(*path, Contents()); !r) {
    return Fail("write the autostart file", r.error());
  }
  return {};
}

}  // namespace tb::desktop

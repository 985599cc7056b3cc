// A later launch of a program that uses the shell: it finds the instance
// named by its first argument, hands it the rest and ends with its answer.
#include <cstdio>

#include "platform/gtk/gtk.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  tb::gtk::AppHooks hooks;
  hooks.error = [](const tb::Error& err, bool fatal) {
    std::fprintf(stderr, "%s: %s\n", fatal ? "fatal" : "error", err.Text().c_str());
  };
  auto shell = tb::gtk::Shell::Create(argv[1], hooks);
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().Text().c_str());
    return 65;
  }
  // The instance sees the arguments after the identifier.
  argv[1] = argv[0];
  auto claimed = (*shell)->Claim(argc - 1, argv + 1);
  if (!claimed) {
    std::fprintf(stderr, "%s\n", claimed.error().Text().c_str());
    return 66;
  }
  if (!*claimed) return 67;  // it became the instance: no one was running
  return **claimed;
}

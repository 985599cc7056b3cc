// tarnbrook: the program as users start it. The resident program lives in a
// private library that needs the toolkit, gRPC and some 150 libraries more,
// a tenth of a second and more to load; this launcher, which needs only the
// C and C++ runtimes, starts the window process first, so that its own start
// (the toolkit's, then WebKit's) runs beside that loading, and then loads the
// resident and hands the started window process over. The window shows
// nothing until the resident tells it to, once it knows it is the instance;
// a later launch ends it unused.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/flags.h"
#include "app/spawn.h"

int main(int argc, char** argv) {
  using namespace tb::app;
  // A command line that ends the program before it runs (its help, its
  // faults) starts no window process and loads nothing.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto parsed = ParseFlags(args); parsed.end) {
    std::fputs(parsed.text.c_str(), parsed.code == 0 ? stdout : stderr);
    return parsed.code;
  }
  // Left alone, malloc gives each of the resident's threads (gRPC's, the
  // workers') an arena of its own, whose pages stay with it once the burst
  // of start-up is over: about 1 MiB at rest. They allocate little, so two
  // arenas serve them. Set before any thread starts; a user's own
  // MALLOC_ARENA_MAX stays. The window process, started anew, keeps
  // malloc's default.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
  // A damaged or partial install is named before anything starts: the
  // resident's library cut short would end this process with SIGBUS as it
  // loads, and its window process would speak of a parent it lost.
  const std::string program = WindowProgram();
  const std::string library = PrivateFile(kResidentLibrary);
  for (const std::string& fault : {PrivateFileFault(program, /*program=*/true),
                                   PrivateFileFault(library, /*program=*/false)}) {
    if (fault.empty()) continue;
    std::fprintf(stderr, "tarnbrook: %s; install Tarnbrook again\n", fault.c_str());
    return 1;
  }
  // When it cannot be started the resident tries again as it shows the
  // window, and logs why.
  std::string unused_error;
  const std::optional<SpawnedWindow> spawned = SpawnWindow(program, &unused_error);

  void* resident = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  auto* entry = resident != nullptr
                    ? reinterpret_cast<ResidentMain*>(dlsym(resident, kResidentEntry))
                    : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "tarnbrook: cannot load the program's library: %s\n", dlerror());
    if (spawned) Discard(*spawned);
    return 1;
  }
  return entry(argc, argv, spawned ? &*spawned : nullptr);
}

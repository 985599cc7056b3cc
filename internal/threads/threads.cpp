#include "internal/threads/threads.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace tb::threads {

void Name(std::string_view name) {
  // The kernel refuses a longer name outright instead of cutting it.
  std::array<char, 16> buf{};
  auto n = std::min(name.size(), buf.size() - 1);
  std::copy_n(name.data(), n, buf.data());
  pthread_setname_np(pthread_self(), buf.data());
}

}  // namespace tb::threads

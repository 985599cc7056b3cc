// Names for the threads the program starts, so that a look at the running
// process (top -H, /proc/PID/task/TID/comm) tells them apart.
#pragma once

#include <string_view>

namespace tb::threads {

// Names the calling thread. The kernel keeps at most 15 bytes of a name;
// longer names are cut there.
void Name(std::string_view name);

}  // namespace tb::threads

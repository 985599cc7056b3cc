// Forced into every translation unit of the generated service code. The schema's
// package is "daemon", which would clash with POSIX daemon() from <unistd.h>;
// the generated C++ lives in namespace daemonpb instead. <unistd.h> comes first
// so that its own declaration of daemon() is not renamed.
#pragma once

#include <unistd.h>

#define daemon daemonpb

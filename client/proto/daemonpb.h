// The only way into the generated service code: the schema's package "daemon"
// becomes the C++ namespace daemonpb (see prelude.h), while the wire names stay
// "daemon.*" and the method paths "/daemon.DaemonService/...".
#pragma once

#include <unistd.h>

#define daemon daemonpb
#include "client/proto/daemon.grpc.pb.h"
#include "client/proto/daemon.pb.h"
#include "google/rpc/status.pb.h"
#undef daemon

// The Spaces service as the main window calls it: "Spaces.<operation>" with
// the arguments as a JSON list and the answer record as JSON.
#pragma once

#include <memory>

#include "internal/spaces/service.h"
#include "platform/shell/services.h"

namespace tb::spaces {

void Register(shell::Services& services, std::shared_ptr<Spaces> spaces);

}  // namespace tb::spaces

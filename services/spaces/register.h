// The Spaces service as the main window calls it: "Spaces.<operation>" with
// the arguments as a JSON list and the answer record as JSON.
#pragma once

#include <memory>

#include "internal/spaces/service.h"
#include "platform/shell/services.h"

namespace tb::spaces {

void Register(shell::Services& services, std::shared_ptr<Spaces> spaces);

// A document's answer as the page gets it, written once, with room at its start
// for the head of the page's reply.
template <class Answer>
shell::Written WrittenAnswer(const Answer& answer) {
  json::Writer w(std::string(shell::kReplyHead.size(), ' '));
  Write(w, answer);
  return {w.Take(), shell::kReplyHead.size()};
}

}  // namespace tb::spaces

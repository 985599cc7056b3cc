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

// The same, within what the page takes. A portal's document of 4 MiB may
// make an answer several times that, written out with every member the page
// reads; refused on its way, it would leave the page waiting for a document
// it never gets. It is one the program cannot read, as a portal's document
// over 4 MiB is.
template <class Answer>
shell::Written PageAnswer(Spaces& s, const SpaceRef& ref, const Answer& answer) {
  shell::Written written = WrittenAnswer(answer);
  // The reply's head goes over the room left for it, and a brace closes it.
  if (written.text.size() + 1 <= shell::kMaxReply) return written;
  s.TooLongForThePage(ref, written.text.size() - written.head_room);
  return WrittenAnswer(Answer{.outcome = std::string(kOutcomeUnreachable)});
}

}  // namespace tb::spaces

/*
 * Builds a portal error's text, with its cause's text after it, and finds such a record in a
 * tb::Error; an error without one counts as unreachable.
 */
#include "internal/spaces/portalerror.h"

#include <fmt/format.h>

namespace tb::spaces {

std::string PortalError::Text() const {
  std::string text = "space: " + code;
  if (status != 0) text += fmt::format(" ({})", status);
  if (cause) text += ": " + cause->Text();
  return text;
}

const PortalError* AsPortalError(const Error& err) { return err.Payload<PortalError>(); }

std::string CodeOf(const Error& err) {
  if (const PortalError* pe = AsPortalError(err)) return pe->code;
  return std::string(code::kUnreachable);
}

}  // namespace tb::spaces

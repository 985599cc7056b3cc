// What the development service program prints of a call: the request as JSON,
// with the schema's secret fields blanked, as the lines end up in terminals
// and logs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tools/devservice/devservice.h"

namespace tb::devservice {

// The full names of the schema's fields that carry codes, keys, tokens, hints,
// e-mail addresses or passwords. A test holds the list against the schema.
std::span<const std::string_view> SecretFields();

// The call's request as one JSON object, each secret field "[redacted]";
// "{}" when it cannot be read.
std::string RequestJson(const Call& call);

}  // namespace tb::devservice

// Generic passwords of the system's credential store (the Secret Service),
// addressed by a service and an account. Secrets are stored in an encoded form
// of their own and read back in any of the forms other writers use.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tb::keychain {

// A missing item; compare with Error::Is.
extern const Error kNotFound;

// The item's secret, decoded; kErrNotFound when there is no such item.
Result<std::string> Get(std::string_view service, std::string_view account);
// Creates the item or replaces its secret.
Result<void> Set(std::string_view service, std::string_view account, std::string_view secret);
// kErrNotFound when there is no such item.
Result<void> Delete(std::string_view service, std::string_view account);

// The stored form of a secret, and the way back from any stored form: the
// base64 form, the hexadecimal form, or the bare secret; white space around
// it is dropped. A marked value that does not decode is returned as stored.
std::string Encode(std::string_view secret);
std::string Decode(std::string_view stored);

}  // namespace tb::keychain

// Writing the portal's certificates and keys as PEM files.
#pragma once

#include <openssl/types.h>

#include <filesystem>

#include "base/errors/errors.h"

namespace tb::devportal {

// Writes `cert` (or, when it is null, `key`) to `path`. A short write, at
// the PEM step or when the buffered rest goes out at close, fails naming
// the file: a half-written authority or key would fail later far from here.
Result<void> WritePEM(const std::filesystem::path& path, X509* cert, EVP_PKEY* key);

}  // namespace tb::devportal

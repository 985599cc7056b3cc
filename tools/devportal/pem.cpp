/*
 * Writes one certificate or key as PEM and turns a failed open, write or close into one error.
 */
#include "tools/devportal/pem.h"

#include <fmt/format.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tb::devportal {

Result<void> WritePEM(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  const auto failed = [&](int err) {
    return Fail(fmt::format("devportal: cannot write {}: {}", path.string(), std::strerror(err)));
  };
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return failed(errno);
  errno = 0;
  const bool written =
      cert != nullptr ? PEM_write_X509(f, cert) == 1
                      : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // A failure that left errno at the zero set above becomes EIO, since 0 would pass for success.
  const auto cause = [] { return errno != 0 ? errno : EIO; };
  int err = written ? 0 : cause();
  // Closes even after a failed write, keeping the first cause.
  if (std::fclose(f) != 0 && err == 0) err = cause();
  if (err != 0) return failed(err);
  return {};
}

}  // namespace tb::devportal

// The portal's authority, certificate and key files: a write that does not
// reach the disk whole fails, naming the file, instead of leaving a client or
// the HTTP/2 front to trip over a truncated file later.
#include "tools/devportal/pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "base/testing/testing.h"
#include "tools/devportal/devportal.h"

namespace tb::devportal {
namespace {

struct Keys {
  Keys() : key(EVP_EC_gen("P-256"), EVP_PKEY_free), cert(X509_new(), X509_free) {
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("pem test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
  std::unique_ptr<X509, decltype(&X509_free)> cert;
};

// What a PEM reader makes of a file; null when it cannot be read.
template <typename Read>
auto ReadBack(const std::string& path, Read read)
    -> decltype(read(nullptr, nullptr, nullptr, nullptr)) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  auto read_back = read(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return read_back;
}

TEST(WritePEM, WritesWholeFilesAndFailsLoudlyOnShortOnes) {
  Keys keys;
  testing::TempDir tmp;
  ASSERT_TRUE(WritePEM(tmp / "cert.pem", keys.cert.get(), nullptr));
  ASSERT_TRUE(WritePEM(tmp / "key.pem", nullptr, keys.key.get()));
  std::unique_ptr<X509, decltype(&X509_free)> cert(ReadBack(tmp / "cert.pem", PEM_read_X509),
                                                   X509_free);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_cmp(cert.get(), keys.cert.get()), 0);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      ReadBack(tmp / "key.pem", PEM_read_PrivateKey), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), keys.key.get()), 1);

  // A full device takes the open and the buffered write; only the close
  // finds the bytes had nowhere to go.
  struct Case {
    std::string path;
    X509* cert;
    EVP_PKEY* key;
    std::string text;
  };
  const Case cases[] = {
      {"/dev/full", keys.cert.get(), nullptr,
       "devportal: cannot write /dev/full: No space left on device"},
      {"/dev/full", nullptr, keys.key.get(),
       "devportal: cannot write /dev/full: No space left on device"},
      {tmp / "gone/key.pem", nullptr, keys.key.get(),
       "devportal: cannot write " + (tmp / "gone/key.pem") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = WritePEM(c.path, c.cert, c.key);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// The authority's file is written the same way: with no room for a byte in
// any file the portal does not start.
TEST(WritePEMDeathTest, ThePortalDoesNotStartWithoutItsAuthorityFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit none = limit;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
        auto portal = Portal::Start();
        // The test reads this from a file: the limit goes first.
        setrlimit(RLIMIT_FSIZE, &limit);
        std::fprintf(stderr, "%s\n", portal ? "started" : portal.error().Text().c_str());
        std::_Exit(portal ? 0 : 1);
      },
      ::testing::ExitedWithCode(1), "devportal: cannot write .*/ca\\.pem: File too large");
}

}  // namespace
}  // namespace tb::devportal

#include "base/curlload/curlload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tb::curlload {
namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A file read through the loaded library, with an option of each kind that
// is passed on (a number, a text, a function, a size), and an answer read
// back: each reaches libcurl as the type it is.
TEST(CurlLoad, CallsReachTheLoadedLibrary) {
  ASSERT_TRUE(Load().has_value());
  const auto path =
      std::filesystem::temp_directory_path() / ("curlload-test-" + std::to_string(getpid()));
  { std::ofstream(path) << std::string(3000, 'x'); }
  const std::string url = "file://" + path.string();

  struct Case {
    curl_off_t resume_from;
    long no_body;
    std::size_t want_bytes;
  };
  for (const Case& c : {Case{0, 0, 3000}, Case{1000, 0, 2000}, Case{0, 1, 0}}) {
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    std::string body;
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_NOBODY, c.no_body), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, c.resume_from), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK) << c.resume_from << " " << c.no_body;
    EXPECT_EQ(body.size(), c.want_bytes) << c.resume_from << " " << c.no_body;
    EXPECT_EQ(body, std::string(c.want_bytes, 'x'));
    curl_off_t size = -1;
    EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size), CURLE_OK);
    EXPECT_EQ(size, 3000 - c.resume_from) << c.resume_from << " " << c.no_body;
    curl_easy_cleanup(h);
  }
  std::filesystem::remove(path);
}

// A library that cannot be loaded fails every call the way libcurl's own
// failures do, and says why, rather than ending the program.
TEST(CurlLoad, AMissingLibraryFailsEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process that has loaded nothing yet
  EXPECT_EXIT(
      {
        SetLibraryForTesting("libtb-no-such-curl.so.4");
        auto loaded = Load();
        const bool named =
            !loaded && loaded.error().Text().find("libtb-no-such-curl.so.4") != std::string::npos;
        CURL* h = curl_easy_init();
        const bool failed =
            h == nullptr && curl_multi_init() == nullptr &&
            curl_easy_setopt(h, CURLOPT_URL, "https://example.test") == CURLE_FAILED_INIT &&
            curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_FAILED_INIT &&
            curl_slist_append(nullptr, "Expect:") == nullptr &&
            curl_easy_strerror(CURLE_OK) != nullptr;
        curl_easy_cleanup(h);
        curl_slist_free_all(nullptr);
        std::exit(named && failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tb::curlload

// libcurl, loaded the first time a request needs it rather than with the
// program. Linked, it and what it needs (TLS libraries, LDAP, RTMP, whose
// constructors run as they load) cost the resident process some megabytes
// from its first moment, though most sessions make no request for minutes
// and many never. The libcurl functions the program calls are defined here:
// each loads the library on first use, then calls through to it, so the
// code that makes requests is written as against libcurl itself.
//
// When the library cannot be loaded, every call fails as libcurl's own
// would (a null handle, CURLE_FAILED_INIT), and Load says why.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/errors/errors.h"

namespace tb::curlload {

// The library the program uses, by its ABI name.
inline constexpr const char* kLibrary = "libcurl.so.4";

// Loads libcurl and runs its global set-up, once; later calls return the
// first one's answer. The error names the library and says why it failed.
Result<void> Load();

// Tests only: the library loaded in place of kLibrary; before the first use.
void SetLibraryForTesting(std::string name);

}  // namespace tb::curlload

// The definitions stay inside whatever links them: hidden, they can neither
// be exported nor interpose on a libcurl that some other library in the
// process loads for itself.
#pragma GCC visibility push(hidden)
// The type-checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#pragma GCC visibility pop

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/curlload/curlload.h"

namespace tb::curlload {
namespace {

// No NEEDED entry names libcurl, so a packager's dependency tools would not
// see it: this note names it where they look, in the format freedesktop.org
// keeps for libraries loaded by name (an ELF note of type 0x407c0c0a,
// owner "FDO", its text a JSON array, NUL-terminated). Written as data, so
// it needs no assembler of any architecture; the linker gathers it into a
// .note.dlopen section of whatever program or library links this.
#define TB_CURL_DLOPEN_NOTE                                                 \
  R"([{"feature":"https","description":"HTTPS requests: portals, sign-in )" \
  R"(settings, release notes","priority":"required","soname":["libcurl.so.4"]}])"
struct DlopenNote {
  std::uint32_t name_size;
  std::uint32_t text_size;
  std::uint32_t type;
  char name[4];
  alignas(4) char text[sizeof(TB_CURL_DLOPEN_NOTE)];
};
[[gnu::used, gnu::section(".note.dlopen")]] alignas(4) constexpr DlopenNote kDlopenNote = {
    .name_size = 4,
    .text_size = sizeof(TB_CURL_DLOPEN_NOTE),
    .type = 0x407c0c0a,
    .name = "FDO",
    .text = TB_CURL_DLOPEN_NOTE,
};
#undef TB_CURL_DLOPEN_NOTE
static_assert(std::string_view(kDlopenNote.text).find(kLibrary) != std::string_view::npos);

// The functions the program calls, each defined below.
// clang-format off
#define TB_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_setopt) \
  X(curl_easy_getinfo) \
  X(curl_easy_perform) \
  X(curl_easy_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_multi_init) \
  X(curl_multi_cleanup) \
  X(curl_multi_setopt) \
  X(curl_multi_add_handle) \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform) \
  X(curl_multi_poll) \
  X(curl_multi_wakeup) \
  X(curl_multi_info_read)
// clang-format on

struct Api {
#define TB_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  TB_CURL_FUNCTIONS(TB_CURL_MEMBER)
#undef TB_CURL_MEMBER
};

std::once_flag once;
std::string library = kLibrary;
Api api;
std::atomic<const Api*> loaded{nullptr};
std::optional<Error> failure;

void LoadOnce() {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    failure = Error(fmt::format("cannot load {}: {}", library, why != nullptr ? why : "unknown"));
    return;
  }
#define TB_CURL_FIND(name)                                                        \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));          \
  if (api.name == nullptr) {                                                      \
    failure = Error(fmt::format("cannot load {}: it has no {}", library, #name)); \
    return;                                                                       \
  }
  TB_CURL_FUNCTIONS(TB_CURL_FIND)
#undef TB_CURL_FIND
  if (const CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    failure = Error(fmt::format("cannot set up {}: {}", library, api.curl_easy_strerror(code)));
    return;
  }
  loaded.store(&api, std::memory_order_release);
}

const Api* Get() {
  if (const Api* a = loaded.load(std::memory_order_acquire)) return a;
  std::call_once(once, LoadOnce);
  return loaded.load(std::memory_order_acquire);
}

// A setopt call's value, read as the type its option's number says, as
// libcurl reads it.
template <class F, class Handle, class Option>
auto ForwardOption(F f, Handle h, Option option, va_list args) {
  const long number = option;
  if (number < CURLOPTTYPE_OBJECTPOINT) return f(h, option, va_arg(args, long));
  if (number < CURLOPTTYPE_FUNCTIONPOINT || number >= CURLOPTTYPE_BLOB) {
    return f(h, option, va_arg(args, void*));
  }
  if (number < CURLOPTTYPE_OFF_T) return f(h, option, va_arg(args, void (*)()));
  return f(h, option, va_arg(args, curl_off_t));
}

}  // namespace

Result<void> Load() {
  if (Get() != nullptr) return {};
  return Fail(*failure);
}

void SetLibraryForTesting(std::string name) { library = std::move(name); }

}  // namespace tb::curlload

using tb::curlload::Get;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* a = Get();
  return a != nullptr ? a->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto* a = Get();
  return a != nullptr ? a->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (const auto* a = Get(); a != nullptr) a->curl_easy_cleanup(h);
}

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const auto* a = Get();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  const CURLcode code = tb::curlload::ForwardOption(a->curl_easy_setopt, h, option, args);
  va_end(args);
  return code;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const auto* a = Get();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every CURLINFO's is a pointer to where it goes
  va_end(args);
  return a->curl_easy_getinfo(h, info, out);
}

CURLcode curl_easy_perform(CURL* h) {
  const auto* a = Get();
  return a != nullptr ? a->curl_easy_perform(h) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* a = Get();
  return a != nullptr ? a->curl_easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* a = Get();
  return a != nullptr ? a->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* a = Get(); a != nullptr) a->curl_slist_free_all(list);
}

CURLM* curl_multi_init() {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  const auto* a = Get();
  if (a == nullptr) return CURLM_BAD_HANDLE;
  va_list args;
  va_start(args, option);
  const CURLMcode code = tb::curlload::ForwardOption(a->curl_multi_setopt, m, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_perform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* extra, unsigned extra_count, int timeout_ms,
                          int* ready) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_poll(m, extra, extra_count, timeout_ms, ready)
                      : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_wakeup(m) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  const auto* a = Get();
  return a != nullptr ? a->curl_multi_info_read(m, left) : nullptr;
}

}  // extern "C"

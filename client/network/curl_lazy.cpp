/*
 * Opens the shared library with dlopen on the first call to curl() and fills one process-wide
 * table of function pointers from it. A once flag makes concurrent first callers wait for that
 * single attempt. Its outcome, the table or a failure text, is kept for the rest of the run, so a
 * failed load is not tried again.
 */
#include "client/network/curl_lazy.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <type_traits>

namespace raz::client::net {
namespace {

constexpr std::string_view kLoadFailed = "无法加载 HTTPS 组件：";
constexpr const char* kCurlSoname = "libcurl.so.4";

const char* curl_soname() {
#ifdef RAZ_TEST_SEAMS
  // Test builds only: another library name, to see a load that fails.
  if (const char* name = std::getenv("RAZ_TEST_CURL_LIBRARY"); name && *name) return name;
#endif
  return kCurlSoname;
}

// Looks up every function; the text of the first failure.
std::string load_curl(Curl& c) {
  const char* soname = curl_soname();
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return why ? why : soname;
  }
  std::string missing;
  // Goes on after a missing name but keeps just the first one for the message.
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn && missing.empty()) missing = name;
  };
#define RAZ_CURL_FIND(fn, member) find(c.member, #fn);
  RAZ_CURL_FUNCTIONS(RAZ_CURL_FIND)
#undef RAZ_CURL_FIND
  if (!missing.empty()) return "no " + missing + " in " + soname;
  // Has to follow the check above: both global_init and easy_strerror are called through the
  // table.
  if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::string("curl_global_init: ") + c.easy_strerror(rc);
  return {};
}

std::once_flag curl_once;
Curl curl_fns{};
std::string curl_failure;  // empty once loaded

}  // namespace

base::Result<const Curl*> curl() {
  std::call_once(curl_once, [] {
    curl_failure = load_curl(curl_fns);
    if (!curl_failure.empty())
      std::fprintf(stderr, "raz-zodu: the HTTPS library did not load: %s\n", curl_failure.c_str());
  });
  if (!curl_failure.empty()) return base::fail(std::string(kLoadFailed) + curl_failure);
  return &curl_fns;
}

}  // namespace raz::client::net

// libcurl, loaded when the first request or URL needs it rather than at
// every start: the library and the eleven it brings cost a noticeable part
// of the start-up, and most runs make their first request much later, or
// never. Every curl function the application calls goes through curl().
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace raz::client::net {

#define RAZ_CURL_FUNCTIONS(X)                 \
  X(curl_global_init, global_init)            \
  X(curl_easy_init, easy_init)                \
  X(curl_easy_cleanup, easy_cleanup)          \
  X(curl_easy_perform, easy_perform)          \
  X(curl_easy_strerror, easy_strerror)        \
  X(curl_easy_setopt, easy_setopt_variadic)   \
  X(curl_easy_getinfo, easy_getinfo_variadic) \
  X(curl_slist_append, slist_append)          \
  X(curl_slist_free_all, slist_free_all)      \
  X(curl_free, free)                          \
  X(curl_url, url)                            \
  X(curl_url_cleanup, url_cleanup)            \
  X(curl_url_set, url_set)                    \
  X(curl_url_get, url_get)                    \
  X(curl_url_strerror, url_strerror)

// The functions of the loaded library. curl_easy_setopt and
// curl_easy_getinfo are variadic: they read their last argument as the
// type the option names, so they are called only through the typed members
// below, which pass exactly that type (an int where a long is read would
// be read wrongly).
struct Curl {
#define RAZ_CURL_MEMBER(fn, member) decltype(&::fn) member;
  RAZ_CURL_FUNCTIONS(RAZ_CURL_MEMBER)
#undef RAZ_CURL_MEMBER

  // Options that take a long.
  CURLcode set_long(CURL* easy, CURLoption option, long value) const {
    return easy_setopt_variadic(easy, option, value);
  }
  // Options that take a curl_off_t (the *_LARGE ones).
  CURLcode set_offset(CURL* easy, CURLoption option, curl_off_t value) const {
    return easy_setopt_variadic(easy, option, value);
  }
  // Options that take a text, a list or the callbacks' own pointer.
  CURLcode set_text(CURL* easy, CURLoption option, const char* value) const {
    return easy_setopt_variadic(easy, option, const_cast<char*>(value));  // read as char*, never written
  }
  CURLcode set_list(CURL* easy, CURLoption option, curl_slist* value) const {
    return easy_setopt_variadic(easy, option, value);
  }
  CURLcode set_data(CURL* easy, CURLoption option, void* value) const {
    return easy_setopt_variadic(easy, option, value);
  }
  CURLcode set_buffer(CURL* easy, CURLoption option, char* value) const {
    return easy_setopt_variadic(easy, option, value);
  }
  // Options that take a callback: passed as the function pointer it is.
  template <class R, class... A>
  CURLcode set_callback(CURL* easy, CURLoption option, R (*fn)(A...)) const {
    return easy_setopt_variadic(easy, option, fn);
  }
  // Information that comes as a long.
  CURLcode get_long(CURL* easy, CURLINFO info, long* out) const { return easy_getinfo_variadic(easy, info, out); }
};

// A URL handle of the loaded library, freed when it goes; `h` is null when
// the library had no memory for it.
struct CurlUrl {
  explicit CurlUrl(const Curl& c) : curl(&c), h(c.url()) {}
  ~CurlUrl() {
    if (h) curl->url_cleanup(h);
  }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  const Curl* curl;
  CURLU* h;
};

// Loads libcurl once (thread-safe) with every function above, and runs its
// global set-up before the first handle is made. A library or function
// that is missing gives "无法加载 HTTPS 组件：" and the loader's reason, on
// every call.
base::Result<const Curl*> curl();

}  // namespace raz::client::net

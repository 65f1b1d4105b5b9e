// The lazily loaded libcurl: not loaded until a request needs it, and a
// library that cannot be loaded fails the request with the reason. Each case
// runs in a fresh process (the library is loaded once a process).
#include "client/network/curl_lazy.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/network/http_client.h"

namespace raz::client::net {
namespace {

bool curl_is_loaded() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (lib) ::dlclose(lib);
  return lib != nullptr;
}

class CurlLoader : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CurlLoader, LoadsWithTheFirstUseNotWithTheClient) {
  EXPECT_EXIT(
      {
        HttpClient client(ClientOptions{});
        if (curl_is_loaded()) {
          std::fprintf(stderr, "loaded before any request\n");
          std::_Exit(1);
        }
        auto c = curl();
        if (!c || *c != *curl() || !curl_is_loaded()) {
          std::fprintf(stderr, "not loaded by its first use\n");
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A library that cannot be loaded, or that lacks a function, is an error at
// each request, never a crash, and names what the loader found.
TEST_F(CurlLoader, ALibraryThatDoesNotLoadFailsEveryRequestWithTheReason) {
  struct Case {
    const char* library;
    const char* reason;  // a pattern
  };
  const Case cases[] = {
      {"libcurl-absent.so.4", "libcurl-absent\\.so\\.4: cannot open shared object file"},
      {"libz.so.1", "no curl_global_init in libz\\.so\\.1"},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("\\[无法加载 HTTPS 组件：") + c.reason + "[^]]*\\]\n";
    EXPECT_EXIT(
        {
          ::setenv("RAZ_TEST_CURL_LIBRARY", c.library, 1);
          HttpClient client(ClientOptions{});
          for (int i = 0; i < 2; ++i) {
            auto r = client.send({.url = "https://127.0.0.1:9/"});
            if (r) std::_Exit(1);
            std::fprintf(stderr, "[%s]\n", r.error().to_string().c_str());
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), line + line)
        << c.library;
  }
}

}  // namespace
}  // namespace raz::client::net

// One test certificate authority for all the tests of a suite: making the
// keys is the slow part of a loopback HTTPS test, so it is done once, in
// SetUpTestSuite, and dropped in TearDownTestSuite.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/network/testing/tls_fixture.h"

namespace raz::client::net::testing {

// The base of a fixture `Suite` whose tests reach `pki_`: a TestPki whose
// server certificate also names every host of `Suite::pki_hosts()`.
//   class Fetch : public SuitePki<Fetch> {
//    public:
//     static std::vector<std::string> pki_hosts() { return {"img.example.test"}; }
//   };
// `Base` is the fixture to build on when it is not ::testing::Test.
template <class Suite, class Base = ::testing::Test>
class SuitePki : public Base {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(TestPki::make(Suite::pki_hosts())); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static inline TestPki* pki_ = nullptr;
};

}  // namespace raz::client::net::testing

// A test suite that shares one FakeOutside: started once for the suite
// (plain HTTP, or TLS with its own CA), forgotten (scripts and log) before
// each test, with the test's OutsideEnv pointing every service at it.
//
//   class Weather : public testing::FakeOutsideSuite<true> {
//     void SetUp() override {
//       FakeOutsideSuite::SetUp();
//       if (!HasFatalFailure()) env->set("TAMRISK_QWEATHER_KEY", "qk");
//     }
//   };
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "support/fake_outside.h"
#include "support/outside_env.h"

namespace tamrisk::testing {

template <bool Tls = false>
class FakeOutsideSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = FakeOutside::start({.tls = Tls}).release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    fake_->reset();
    if constexpr (Tls)
      env.emplace(fake_->base(), fake_->ca_file());
    else
      env.emplace(fake_->base());
  }

  // One suite runs at a time, so suites of one kind may share the pointer.
  static inline FakeOutside* fake_ = nullptr;
  std::optional<OutsideEnv> env;
};

}  // namespace tamrisk::testing

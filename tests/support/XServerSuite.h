#pragma once
// A test suite that runs on one X server of its own, with SDL's video pointed at
// it: SDL, once started, keeps its connection to the first server it met, so the
// server lives as long as the suite. Each test is skipped when there is no Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TestXServer.h"

namespace testsupport {

class XServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestXServer;
    if (!server_->Start()) return;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", server_->Name().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Name().empty()) GTEST_SKIP() << "no Xvfb to run on";
  }

  static inline TestXServer* server_ = nullptr;
};

}  // namespace testsupport

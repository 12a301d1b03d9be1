/*
 * Gives input tests an Input whose device factory builds FakeDevices over the one FakeInput in
 * world_, so a test changes keys or joysticks there and the next poll sees them.
 */
#pragma once

#include "platform/host/input/FakeDevices.h"
#include "platform/input/Input.h"

#include <gtest/gtest.h>

namespace QV4::testing {

// An input system over fake devices that the test changes between polls.
class FakeInputTest : public ::testing::Test {
 protected:
  std::shared_ptr<Input> MakeInput() {
    // The lambda captures a copy of the shared pointer, so every device it builds reads the same
    // world_ the test writes.
    auto world = world_;
    return std::make_shared<Input>([world](SDL_Window*) -> std::unique_ptr<host::input::RawDevices> {
      return std::make_unique<host::input::FakeDevices>(world);
    });
  }

  std::shared_ptr<Input> Initialized() {
    auto input = MakeInput();
    EXPECT_TRUE(input->Initialize(nullptr));
    return input;
  }

  void Key(int code, bool down) { world_->keys[code] = down ? 0x80 : 0; }

  std::shared_ptr<host::input::FakeInput> world_ = std::make_shared<host::input::FakeInput>();
};

}  // namespace QV4::testing

/*
 * FakeInput answers each IInput query from containers the test fills directly, and counts its
 * Update calls. The joystick state pointers it hands out point into its states array, and Index
 * turns such a pointer back into the joystick number, so axes and buttons are keyed by the pair of
 * joystick number and code. The SystemVM fixture opens the VM, creates the System and the
 * FakeInput, binds an empty corvel table into the root table, gives the system its input and
 * attaches it to that table. Its destructor shuts the system down unless the test already did,
 * then closes the VM.
 */
#pragma once
// A script VM with an attached script system and a scripted input system.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "platform/input/IInput.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/system/System.h"
#include "tests/scripthost/script/ScriptSnippets.h"

namespace Corvel::test {

// Keys and joysticks set by the test; joystick i's state record is
// states[i] (null entries name absent joysticks).
class FakeInput : public QV4::IInput {
 public:
  bool Initialize(SDL_Window*, void*) override { return true; }
  void Release() override {}
  void Update() override { ++updates; }
  bool IsKeyDown(int32_t code) const override { return keys.count(code) != 0; }
  void GetDeviceName(std::string& out, int32_t) const override { out.clear(); }
  uint8_t GetJoystickCount() const override { return joystickCount; }
  uint32_t GetButtonCount(int32_t) const override { return 32; }
  const QV4::JoystickState* GetJoystickState(int32_t index) const override {
    // Null for an index outside 0..joystickCount-1 or a joystick marked absent.
    return index >= 0 && index < joystickCount && present[index] ? &states[index] : nullptr;
  }
  const QV4::MouseState* GetMouseState(QV4::CursorPos*) const override { return nullptr; }
  float GetAxisValue(const QV4::JoystickState* state, int32_t code) const override {
    auto it = axes.find({Index(state), code});
    return it == axes.end() ? 0.0f : it->second;
  }
  int32_t GetButtonValue(const QV4::JoystickState* state, int32_t code) const override {
    auto it = buttons.find({Index(state), code});
    return it == buttons.end() ? 0 : it->second;
  }

  // Only meaningful for pointers returned by GetJoystickState, which point into states.
  int Index(const QV4::JoystickState* state) const { return static_cast<int>(state - states.data()); }

  std::map<int, bool> keys;
  uint8_t joystickCount = 0;
  std::array<QV4::JoystickState, 4> states{};
  std::array<bool, 4> present{true, true, true, true};
  std::map<std::pair<int, int>, float> axes;
  std::map<std::pair<int, int>, int> buttons;
  int updates = 0;
};

class SystemVM : public ::testing::Test {
 protected:
  SystemVM() : v_(OpenScriptVM()), system_(CreateSystem()), input_(std::make_shared<FakeInput>()) {
    Sqrat::Table corvel(v_);
    Sqrat::RootTable(v_).Bind("corvel", corvel);
    system_->SetInput(input_);
    system_->Attach(corvel);
  }
  ~SystemVM() override {
    // Shutdown() records that it ran so the destructor does not shut down a second time; the
    // system always goes down before the VM is closed.
    if (!shutDown_) system_->Shutdown();
    sq_close(v_);
  }

  void Shutdown() {
    system_->Shutdown();
    shutDown_ = true;
  }

  // Tests treat an empty result as success and otherwise search the returned error text.
  std::string Run(const std::string& code) { return RunSnippet(v_, code); }

  template <class T>
  T Eval(const std::string& expr) {
    return EvalSnippet<T>(v_, expr);
  }

  HSQUIRRELVM v_;
  std::shared_ptr<System> system_;
  std::shared_ptr<FakeInput> input_;
  bool shutDown_ = false;
};

}  // namespace Corvel::test

/*
 * Sets up a gtest fixture that brings the whole stack up in its constructor and takes it down in
 * its destructor. Start builds, in this order, input over fake devices fed by one shared
 * FakeInput, a recording graphics device, and a manual audio device with sound. It then opens a
 * script VM and a system that receives all three services and attaches itself to a root-table slot
 * named corvel. Tests then drive frames, keys and script code through that VM.
 */
#pragma once
// A main script VM with an attached script system and the game-object
// classes, over fake input devices, the recording graphics device (1280 x
// 720) and a manual audio device.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/classes/GameClasses.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/input/FakeDevices.h"
#include "platform/input/Input.h"
#include "platform/sound/Sound.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/system/System.h"
#include "tests/scripthost/script/ScriptSnippets.h"

namespace Corvel::test {

class GameVM : public ::testing::Test {
 protected:
  GameVM() { Start(0); }
  ~GameVM() override { Stop(); }

  // Rebuilds everything with that many joysticks attached.
  void Start(int joysticks) {
    InstallGameHooks();
    world_ = std::make_shared<host::input::FakeInput>();
    for (int i = 0; i < joysticks; ++i) world_->AddJoystick("pad" + std::to_string(i), 16);
    auto world = world_;
    // The factory captures its own copy of world_, so the devices it builds see keys and joysticks
    // the test sets later.
    input_ = std::make_shared<QV4::Input>([world](SDL_Window*) -> std::unique_ptr<host::input::RawDevices> {
      return std::make_unique<host::input::FakeDevices>(world);
    });
    // A failed ASSERT returns from Start alone, which leaves running_ false so that Stop does
    // nothing.
    ASSERT_TRUE(input_->Initialize(nullptr));

    QV4::DeviceHost host;
    host.backend = host::gpu::BackendKind::Recording;
    host.queryDisplay = [](host::gpu::DisplayInfo* out) {
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    host.postDeviceLost = [] {};
    graphics_ = QV4::CreateGraphics();
    graphics_->SetDeviceHost(std::move(host));
    ASSERT_TRUE(graphics_->Initialize(nullptr, 1280, 720, true));

    audio_ = host::audio::Device::CreateManual(48000, 256);
    sound_ = std::make_shared<QV4::Sound>();
    ASSERT_TRUE(sound_->InitializeWithDevice(audio_));

    v_ = OpenScriptVM();
    system_ = CreateSystem();
    system_->SetInput(input_);
    system_->SetSound(sound_);
    system_->SetGraphics(graphics_);
    Sqrat::Table corvel(v_);
    Sqrat::RootTable(v_).Bind("corvel", corvel);
    system_->Attach(corvel);
    running_ = true;
  }

  void Stop() {
    // running_ lets the destructor follow an explicit Stop or a failed Start without shutting down
    // twice.
    if (!running_) return;
    running_ = false;
    // The system shuts down before the VM it attached to is closed, and the services are released
    // only after both.
    system_->Shutdown();
    sq_close(v_);
    system_.reset();
    sound_.reset();
    audio_.reset();
    graphics_.reset();
    input_.reset();
  }

  void Restart(int joysticks) {
    Stop();
    Start(joysticks);
  }

  // One frame of input: the system polls the devices.
  void Frame() { system_->Update(); }

  // Down stores 0x80 in the fake key table and up stores 0; the next Frame polls it.
  void Key(int code, bool down) { world_->keys[code] = down ? 0x80 : 0; }

  std::string Run(const std::string& code) { return RunSnippet(v_, code); }

  template <class T>
  T Eval(const std::string& expr) {
    return EvalSnippet<T>(v_, expr);
  }

  template <class T>
  std::shared_ptr<T> Native(const char* name) {
    return Sqrat::RootTable(v_).GetSlot(name).Cast<std::shared_ptr<T>>();
  }

  std::shared_ptr<host::input::FakeInput> world_;
  std::shared_ptr<QV4::Input> input_;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<host::audio::Device> audio_;
  std::shared_ptr<QV4::Sound> sound_;
  HSQUIRRELVM v_ = nullptr;
  std::shared_ptr<System> system_;
  bool running_ = false;
};

}  // namespace Corvel::test

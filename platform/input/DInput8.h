#pragma once

#include "platform/host/input/RawDevices.h"
#include "platform/input/InputTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace QV4 {

class IDInput8 {
 public:
  virtual ~IDInput8() = default;
  virtual bool Create(SDL_Window* window, void* instance) = 0;
  virtual void Release() = 0;
  virtual bool CreateKeyboard() = 0;
  virtual bool CreateJoysticks() = 0;
  virtual bool CreateMouse() = 0;
  virtual void PollKeyboard() = 0;
  virtual void PollJoysticks() = 0;
  virtual void PollMouse() = 0;
  virtual bool IsKeyDown(int32_t code) const = 0;
  virtual uint8_t GetJoystickCount() const = 0;
  virtual uint32_t GetButtonCount(int32_t index) const = 0;
  virtual void GetDeviceName(std::string& out, int32_t index) const = 0;
  virtual const JoystickState* GetJoystickState(int32_t index) const = 0;
  virtual const MouseState* GetMouseState(CursorPos* point) const = 0;
  virtual float GetAxisValue(const JoystickState* state, int32_t code) const = 0;
  virtual int32_t GetButtonValue(const JoystickState* state, int32_t code) const = 0;
};

// The keyboard, the mouse and every controller attached at creation, with
// the records the last poll filled. Controllers the pad interface serves are
// read through it; the rest, and a pad whose read fails, like DirectInput.
class DInput8 final : public IDInput8 {
 public:
  using BackendFactory = std::function<std::unique_ptr<host::input::RawDevices>(SDL_Window*)>;

  explicit DInput8(BackendFactory factory);
  ~DInput8() override;

  bool Create(SDL_Window* window, void* instance) override;
  void Release() override;
  bool CreateKeyboard() override;
  bool CreateJoysticks() override;
  bool CreateMouse() override;
  void PollKeyboard() override;
  void PollJoysticks() override;
  void PollMouse() override;
  bool IsKeyDown(int32_t code) const override;
  uint8_t GetJoystickCount() const override { return joystickCount_; }
  uint32_t GetButtonCount(int32_t index) const override;
  void GetDeviceName(std::string& out, int32_t index) const override;
  const JoystickState* GetJoystickState(int32_t index) const override;
  const MouseState* GetMouseState(CursorPos* point) const override;
  float GetAxisValue(const JoystickState* state, int32_t code) const override;
  int32_t GetButtonValue(const JoystickState* state, int32_t code) const override;

  // The raw devices, for the UI thread's event feed; null before Create.
  host::input::RawDevices* Devices() const { return devices_.get(); }
  // The pad user index of joystick index, -1 when read like DirectInput.
  int32_t GetPadIndex(int32_t index) const;

 private:
  bool HasJoystick(int32_t index) const { return index >= 0 && index < joystickCount_; }

  BackendFactory factory_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<host::input::RawDevices> devices_;  // null until Create
  bool keyboard_ = false;
  bool mouse_ = false;
  std::vector<std::string> names_;
  uint8_t keyState_[256] = {};
  uint8_t joystickCount_ = 0;
  std::vector<JoystickState> states_;
  std::vector<uint32_t> buttonCounts_;
  std::vector<int8_t> padIndices_;
  MouseState mouseState_{};
};

}  // namespace QV4

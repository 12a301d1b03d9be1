#pragma once
// The script pads of the "corvel" table: logical pads over the keyboard,
// joysticks and the mouse, pads merged from other pads, and a table of
// logical keys. Each is a game object made by a script (shared pools) and
// polled only when the script calls its Update, once per frame after the
// system's own input update. Everything here runs on the script thread.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/input/InputDevice.h"
#include "platform/input/InputDeviceCluster.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

namespace Corvel {

// The script value class DeviceMapping: a mapping record, no device and
// every code -1 when new. Copied by value.
struct DeviceMapping : QV4::INPUTDEVICEASSIGN {
  DeviceMapping() : QV4::INPUTDEVICEASSIGN(QV4::DefaultDeviceAssign(-2)) {}
  explicit DeviceMapping(const QV4::INPUTDEVICEASSIGN& assign) : QV4::INPUTDEVICEASSIGN(assign) {}
};

// A table of logical keys 0..127, each bound to keyboard keys and joystick
// inputs, with one hold counter per key. Keys outside 0..127 are never
// stored, and Get answers 0 for them.
class InputState : public Object {
 public:
  static constexpr int kKeys = 128;

  explicit InputState(HSQUIRRELVM vm);

  void SetAssign(int key, int device, int code);
  // Forgets every key; the counters keep their values.
  void ClearAssign() { table_.clear(); }
  int Get(int key) const;
  void Update();

 private:
  struct Assignment {
    int16_t device;
    int16_t code;
  };
  struct Entry {
    int key;
    std::vector<Assignment> assignments;
  };
  std::vector<Entry> table_;  // in the order of each key's first assignment
  std::array<int, kKeys> counters_{};
};

// One pad over every joystick and the keyboard, optionally with the mouse:
// it owns one device per joystick present at construction, then the
// keyboard, and merges them.
class InputGlobal : public QV4::InputDeviceCluster, public Object {
 public:
  explicit InputGlobal(HSQUIRRELVM vm);
  InputGlobal(const InputGlobal&) = delete;
  InputGlobal& operator=(const InputGlobal&) = delete;

  void Update() override;
  // Clears every device, the pad state, the wheel and the mouse buttons.
  void Clear() override;
  // A keyboard mapping goes to the keyboard, a joystick mapping to every
  // joystick (each keeping its own number); other numbers change nothing.
  void SetDeviceAssign(const QV4::INPUTDEVICEASSIGN& assign);
  void EnableMouse(bool enable);

  int JoystickDeviceCount() const { return static_cast<int>(devices_.size()) - 1; }
  QV4::InputDevice& Device(int index) { return devices_[static_cast<size_t>(index)]; }

  int lastDevice = -2;
  int cursorX = 0;  // script name "mz"
  int cursorY = 0;  // script name "mx"
  int wheel = 0;    // script name "my"
  float rotateRatioMouse = 0.1f;
  float rotateRatio = 1.0f;
  float rotatePowerMax = 5.0f;
  int s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0, s9 = 0;

 private:
  // The mouse part of Update: false when the pad must stay cleared this
  // update (a kept window in the background, or the cursor outside it).
  bool UpdateMouse(QV4::MouseState& mouse, bool& read);
  void MergeMouseButtons(const QV4::MouseState& mouse);

  std::vector<QV4::InputDevice> devices_;  // joysticks, then the keyboard; never resized
  bool mouseEnabled_ = false;
  // Mouse buttons 0..2 counted like held keys, kept here because the merge
  // rebuilds the pad state from the devices on every update.
  std::array<int32_t, 3> mouseHeld_{};
  std::array<int32_t, 3> mouseReleased_{};
};

// One pad over one device; starts with the keyboard's default mapping.
class InputSingle : public QV4::InputDevice, public Object {
 public:
  explicit InputSingle(HSQUIRRELVM vm);
  // The default mapping of a device number (below -2 counts as -2).
  void SetDeviceAssignDefault(int device);
};

// One pad merged from the pads a script appends (InputSingle or InputMulti);
// it keeps them alive. An append that would make the pad contain itself is
// refused, so updates always end and the pads can be freed.
class InputMulti : public QV4::InputDeviceCluster, public Object {
 public:
  explicit InputMulti(HSQUIRRELVM vm);

  void Update() override;
  void Clear() override;
  // False (and nothing appended) for null or a pad that contains this one.
  bool Append(std::shared_ptr<QV4::IInputDevice> pad);
  int GetLastDevice() const { return GetDeviceIndex(); }
  // Whether pad is one of the appended pads, at any depth.
  bool Contains(const QV4::IInputDevice* pad) const;

 private:
  std::vector<std::shared_ptr<QV4::IInputDevice>> appended_;
};

// Registers DeviceMapping, InputState, InputGlobal, InputSingle and
// InputMulti, in that order, into table.
void RegisterInputClasses(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel

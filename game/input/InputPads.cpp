/*
 * Runs the script pads. InputState polls its own table of logical keys and counts how many updates
 * in a row each key has been held. InputGlobal owns one device per joystick plus a keyboard
 * device; on each Update it refreshes them, lets the cluster merge them, filters the merged stick
 * and rotation values, and folds in the mouse. InputSingle wraps one device, and InputMulti
 * updates the pads a script appends before merging them. Nothing polls by itself: each pad changes
 * only when its Update is called, and RegisterInputClasses binds one shared set of state fields
 * into all three pad classes.
 */
#include "game/input/InputPads.h"

#include <algorithm>
#include <cmath>

#include "game/classes/ScriptInstance.h"
#include "platform/graphics/device/Graphics.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

namespace Corvel {

namespace {

// The cursor is clipped to a rectangle inset by this many pixels on every side; a 640x480 area
// gives 16,16 to 624,464.
constexpr int kCursorMargin = 16;
// A merged stick with power at or below kStickMinPower has both axes zeroed; otherwise each axis
// under kStickDeadZone is zeroed. With power 0.5, ax 0.1 and ay 0.6, the result is ax 0 and ay
// 0.6.
constexpr float kStickDeadZone = 0.2f;
constexpr float kStickMinPower = 0.3f;
// Applied only when no mouse motion was read in that update.
constexpr float kRotateDeadZone = 0.2f;
// The high bit of a mouse button byte marks the button as held.
constexpr uint8_t kButtonDown = 0x80;

// The keyboard mapping of InputGlobal: the keyboard defaults, with analog
// codes 0 and buttons 6..11 on code 255.
QV4::INPUTDEVICEASSIGN GlobalKeyboardAssign() {
  QV4::INPUTDEVICEASSIGN assign = QV4::DefaultDeviceAssign(-1);
  assign.analog_x = assign.analog_y = assign.rotate_x = assign.rotate_y = 0;
  // Written through the member-pointer table, so the loop covers every button index from 6 up to
  // kPadButtons.
  for (int i = 6; i < QV4::kPadButtons; ++i) assign.*QV4::kAssignButtons[i] = 255;
  return assign;
}

}  // namespace

/* ---- InputState ---- */

InputState::InputState(HSQUIRRELVM vm) { AttachSystem(vm); }

// Out-of-range keys are dropped. A key seen again gets one more assignment and keeps its original
// place in table_, so the same binding may be added twice.
void InputState::SetAssign(int key, int device, int code) {
  if (key < 0 || key >= kKeys) return;
  const Assignment assignment{static_cast<int16_t>(device), static_cast<int16_t>(code)};
  for (Entry& entry : table_) {
    if (entry.key == key) {
      entry.assignments.push_back(assignment);
      return;
    }
  }
  table_.push_back(Entry{key, {assignment}});
}

int InputState::Get(int key) const { return key >= 0 && key < kKeys ? counters_[static_cast<size_t>(key)] : 0; }

// A counter grows by one on each update in which any of its key's assignments is down and drops to
// 0 otherwise; three held updates give 1, 2, 3. Without input the counters keep their values, and
// joystick numbers at or beyond the present count read as up.
void InputState::Update() {
  const std::shared_ptr<QV4::IInput>& input = GetInput();
  if (!input) return;
  const int joysticks = input->GetJoystickCount();
  for (const Entry& entry : table_) {
    bool down = false;
    for (const Assignment& a : entry.assignments) {
      if (a.device == -1) {
        // Keyboard codes keep only their low 8 bits.
        down = input->IsKeyDown(a.code & 0xFF);
      } else if (a.device >= 0 && a.device < joysticks) {
        down = input->GetButtonValue(input->GetJoystickState(a.device), a.code) != 0;
      }
      if (down) break;
    }
    int& counter = counters_[static_cast<size_t>(entry.key)];
    counter = down ? counter + 1 : 0;
  }
}

/* ---- InputGlobal ---- */

InputGlobal::InputGlobal(HSQUIRRELVM vm) {
  AttachSystem(vm);
  const std::shared_ptr<QV4::IInput>& input = Object::GetInput();
  const int joysticks = input ? input->GetJoystickCount() : 0;
  // devices_ gets its final size here, before AddDevice is handed element addresses, so those
  // addresses stay valid.
  devices_.resize(static_cast<size_t>(joysticks) + 1);
  if (input) InputDeviceCluster::AttachInput(input);
  for (int i = 0; i <= joysticks; ++i) {
    QV4::InputDevice& device = devices_[static_cast<size_t>(i)];
    if (input) device.AttachInput(input);
    // The element after the joysticks is the keyboard. With no input, joysticks is 0 and only the
    // keyboard exists.
    device.SetDeviceAssign(i < joysticks ? QV4::DefaultDeviceAssign(i) : GlobalKeyboardAssign());
    AddDevice(&device);
  }
  // Every device and the merged state start from zero, so the first Update counts from nothing.
  for (QV4::InputDevice& device : devices_) device.Clear();
  QV4::ZeroState(*this);
}

// Returns true and leaves read false when there is no input. When a window exists and its client
// area is unknown or unfocused, or the cursor lies outside it, the clip is released and the pad
// cleared.
bool InputGlobal::UpdateMouse(QV4::MouseState& mouse, bool& read) {
  const std::shared_ptr<QV4::IInput>& input = Object::GetInput();
  if (!input) return true;
  QV4::CursorPos cursor;
  if (const QV4::MouseState* state = input->GetMouseState(&cursor)) {
    mouse = *state;
    read = true;
  }
  cursorX = cursor.x;
  cursorY = cursor.y;
  // The wheel reports lZ only from a mouse state read in this update; otherwise it is 0.
  wheel = read ? mouse.lZ : 0;

  int width = 0, height = 0;
  bool focused = true;
  if (const WindowHandle window = GetSystem()->GetWindow()) {
    QV4::WindowClient client;
    const bool known = input->GetWindowClient(window, client);
    const bool inside = cursor.x >= 0 && cursor.x < client.width && cursor.y >= 0 && cursor.y < client.height;
    if (!known || !client.focused || !inside) {
      input->ClipCursor(nullptr);
      Clear();
      return false;
    }
    width = client.width;
    height = client.height;
  } else {
    // The screen's size, taken as the input window's client area (the
    // cursor is reported relative to it), never as the desktop's corner.
    uint32_t w = 0, h = 0;
    // Without graphics, width and height stay 0, so no cursor counts as inside and the clip is
    // released.
    if (const std::shared_ptr<QV4::IGraphics>& graphics = GetGraphics()) graphics->GetScreenSize(&w, &h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    // A window in the background must not take the desktop's cursor.
    focused = input->HasFocus();
  }
  const bool inside = cursor.x >= 0 && cursor.x < width && cursor.y >= 0 && cursor.y < height;
  if (inside && focused) {
    const QV4::ClipRect rect{kCursorMargin, kCursorMargin, width - kCursorMargin, height - kCursorMargin};
    input->ClipCursor(&rect);
  } else {
    input->ClipCursor(nullptr);
  }
  return true;
}

void InputGlobal::Update() {
  QV4::MouseState mouse{};
  bool mouseRead = false;
  if (mouseEnabled_) {
    // A false result leaves the pad cleared for this update; the devices are not polled.
    if (!UpdateMouse(mouse, mouseRead)) return;
  } else {
    cursorX = cursorY = wheel = 0;
  }

  for (QV4::InputDevice& device : devices_) device.Update();
  InputDeviceCluster::Update();
  // Read right after the merge, before the analog filtering below.
  lastDevice = GetDeviceIndex();

  if (power > kStickMinPower) {
    if (std::fabs(ax) < kStickDeadZone) ax = 0.0f;
    if (std::fabs(ay) < kStickDeadZone) ay = 0.0f;
  } else {
    ax = ay = 0.0f;
  }

  // Mouse motion replaces the stick rotation. An lX of 20 with rotateRatioMouse 0.1 and
  // rotateRatio 1 gives rx 2.0, because rotateRatio is applied afterwards in both cases.
  if (mouseRead && (mouse.lX != 0 || mouse.lY != 0)) {
    rx = static_cast<float>(mouse.lX) * rotateRatioMouse;
    ry = static_cast<float>(mouse.lY) * rotateRatioMouse;
  } else {
    if (std::fabs(rx) < kRotateDeadZone) rx = 0.0f;
    if (std::fabs(ry) < kRotateDeadZone) ry = 0.0f;
  }
  rx *= rotateRatio;
  ry *= rotateRatio;

  if (mouseRead) MergeMouseButtons(mouse);
  // s0..s9 are zeroed at the end of every update, so scripts see only what they set since.
  s0 = s1 = s2 = s3 = s4 = s5 = s6 = s7 = s8 = s9 = 0;
}

// Mouse button i (0 left, 1 right, 2 middle) counts into b<i> like a held
// key: the larger counter wins, and the release value shows only while the
// merged counter is 0.
void InputGlobal::MergeMouseButtons(const QV4::MouseState& mouse) {
  // For a button held over three updates, mouseHeld_ reaches 3. On release, mouseReleased_ takes 3
  // and mouseHeld_ drops to 0; one update later mouseReleased_ is 0 again.
  for (size_t i = 0; i < mouseHeld_.size(); ++i) {
    if (mouse.rgbButtons[i] & kButtonDown) {
      ++mouseHeld_[i];
      mouseReleased_[i] = 0;
    } else {
      mouseReleased_[i] = mouseHeld_[i];
      mouseHeld_[i] = 0;
    }
    int32_t& held = this->*QV4::kStateButtons[i];
    int32_t& released = this->*QV4::kStateReleases[i];
    held = std::max(held, mouseHeld_[i]);
    // A release shows only while neither a device nor the mouse holds that button.
    released = held != 0 ? 0 : std::max(released, mouseReleased_[i]);
  }
}

void InputGlobal::Clear() {
  for (QV4::InputDevice& device : devices_) device.Clear();
  QV4::ZeroState(*this);
  wheel = 0;
  // A button still held after a Clear counts again from 1.
  mouseHeld_ = {};
  mouseReleased_ = {};
}

// A joystick mapping for device 1 with two joysticks gives device 0 a copy numbered 0 and device 1
// a copy numbered 1. Device -1 goes to the keyboard, which is the last element; -2 and
// out-of-range numbers are ignored.
void InputGlobal::SetDeviceAssign(const QV4::INPUTDEVICEASSIGN& assign) {
  const int joysticks = JoystickDeviceCount();
  if (assign.device == -1) {
    devices_.back().SetDeviceAssign(assign);
  } else if (assign.device >= 0 && assign.device < joysticks) {
    for (int i = 0; i < joysticks; ++i) {
      QV4::INPUTDEVICEASSIGN own = assign;
      own.device = i;
      devices_[static_cast<size_t>(i)].SetDeviceAssign(own);
    }
  }
}

// The clip is released at once; the next Update then zeroes the cursor and the wheel.
void InputGlobal::EnableMouse(bool enable) {
  mouseEnabled_ = enable;
  if (!enable) {
    if (const std::shared_ptr<QV4::IInput>& input = Object::GetInput()) input->ClipCursor(nullptr);
  }
}

/* ---- InputSingle ---- */

InputSingle::InputSingle(HSQUIRRELVM vm) {
  AttachSystem(vm);
  if (const std::shared_ptr<QV4::IInput>& input = Object::GetInput()) AttachInput(input);
  SetDeviceAssign(QV4::DefaultDeviceAssign(-1));
}

void InputSingle::SetDeviceAssignDefault(int device) {
  // -5 becomes -2 here; every other number is passed through unchanged.
  SetDeviceAssign(QV4::DefaultDeviceAssign(std::max(device, -2)));
}

/* ---- InputMulti ---- */

InputMulti::InputMulti(HSQUIRRELVM vm) {
  AttachSystem(vm);
  if (const std::shared_ptr<QV4::IInput>& input = Object::GetInput()) InputDeviceCluster::AttachInput(input);
}

void InputMulti::Update() {
  // Appended pads are updated before the merge so the cluster sees their current state. The
  // recursion into nested InputMulti pads ends because Append refuses cycles.
  for (const auto& pad : appended_) pad->Update();
  InputDeviceCluster::Update();
}

void InputMulti::Clear() {
  for (const auto& pad : appended_) pad->Clear();
  InputDeviceCluster::Clear();
}

bool InputMulti::Contains(const QV4::IInputDevice* pad) const {
  for (const auto& member : appended_) {
    if (member.get() == pad) return true;
    // Depth-first, through nested InputMulti pads only.
    if (auto* multi = dynamic_cast<const InputMulti*>(member.get()); multi && multi->Contains(pad)) return true;
  }
  return false;
}

bool InputMulti::Append(std::shared_ptr<QV4::IInputDevice> pad) {
  if (!pad || pad.get() == this) return false;
  // Refusing a pad that already contains this one, and refusing this one itself, keeps the append
  // graph free of cycles.
  if (auto* multi = dynamic_cast<const InputMulti*>(pad.get()); multi && multi->Contains(this)) return false;
  AddDevice(pad.get());
  appended_.push_back(std::move(pad));
  return true;
}

/* ---- script classes ---- */

namespace {

template <class C, class A>
void BindPadState(Sqrat::Class<C, A>& cls) {
  using S = QV4::INPUTDEVICESTATE;
  // The state fields are bound in one place for InputGlobal, InputSingle and InputMulti, with the
  // button names taken from the member-pointer tables.
  cls.Var("x", &S::x).Var("y", &S::y);
  static const char* const kButtons[] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11"};
  static const char* const kReleases[] = {"b0r", "b1r", "b2r", "b3r", "b4r",  "b5r",
                                          "b6r", "b7r", "b8r", "b9r", "b10r", "b11r"};
  for (int i = 0; i < QV4::kPadButtons; ++i) cls.Var(kButtons[i], QV4::kStateButtons[i]);
  cls.Var("xr", &S::xr).Var("yr", &S::yr);
  for (int i = 0; i < QV4::kPadButtons; ++i) cls.Var(kReleases[i], QV4::kStateReleases[i]);
  cls.Var("ax", &S::ax).Var("ay", &S::ay).Var("direction", &S::direction).Var("power", &S::power);
}

// SetDeviceAssign(mapping): anything but a DeviceMapping is ignored.
template <class Pad>
SQInteger SetDeviceAssignNative(HSQUIRRELVM v) {
  Pad* pad = InstanceAt<Pad>(v, 1);
  const DeviceMapping* mapping = InstanceAt<DeviceMapping>(v, 2);
  if (pad && mapping) pad->SetDeviceAssign(*mapping);
  return 0;
}

SQInteger AppendNative(HSQUIRRELVM v) {
  InputMulti* self = InstanceAt<InputMulti>(v, 1);
  if (!self) return 0;
  // InputSingle is tried first, then InputMulti; any other value is ignored. The shared pointer
  // lets the multi pad keep the appended pad alive.
  std::shared_ptr<QV4::IInputDevice> pad = SharedInstanceAt<InputSingle>(v, 2);
  if (!pad) pad = SharedInstanceAt<InputMulti>(v, 2);
  if (pad) self->Append(std::move(pad));
  return 0;
}

// Script Update and Clear of InputSingle reach the InputDevice versions through these free
// functions.
void InputSingleUpdate(InputSingle* pad) { pad->InputDevice::Update(); }
void InputSingleClear(InputSingle* pad) { pad->InputDevice::Clear(); }

}  // namespace

void RegisterInputClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  using M = QV4::INPUTDEVICEASSIGN;
  Sqrat::Class<DeviceMapping> mapping(vm, "DeviceMapping");
  mapping.Var("device", &M::device)
      .Var("up", &M::up)
      .Var("down", &M::down)
      .Var("left", &M::left)
      .Var("right", &M::right)
      .Var("axis_digital", &M::b11)
      .Var("axis_analog", &M::b11)
      .Var("rotate", &M::b11)
      .Var("analog_x", &M::analog_x)
      .Var("analog_y", &M::analog_y)
      .Var("rotate_x", &M::rotate_x)
      .Var("rotate_y", &M::rotate_y);
  static const char* const kNames[] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11"};
  for (int i = 0; i < QV4::kPadButtons; ++i) mapping.Var(kNames[i], QV4::kAssignButtons[i]);
  table.Bind("DeviceMapping", mapping);

  // The three pad classes and InputState are allocated from shared pools, while DeviceMapping is a
  // plain value class.
  Sqrat::Class<InputState, Sqrat::SharedPoolAllocator<InputState>> state(vm, "InputState");
  state.Func("SetAssign", &InputState::SetAssign)
      .Func("ClearAssign", &InputState::ClearAssign)
      .Func("Get", &InputState::Get)
      .Func("Update", &InputState::Update);
  table.Bind("InputState", state);

  Sqrat::Class<InputGlobal, Sqrat::SharedPoolAllocator<InputGlobal>> global(vm, "InputGlobal");
  global.Func("Update", &InputGlobal::Update)
      .SquirrelFunc("SetDeviceAssign", &SetDeviceAssignNative<InputGlobal>)
      .Func("Clear", &InputGlobal::Clear)
      .Func("EnableMouse", &InputGlobal::EnableMouse)
      .Var("lastDevice", &InputGlobal::lastDevice)
      .Var("mz", &InputGlobal::cursorX)
      .Var("mx", &InputGlobal::cursorY)
      .Var("my", &InputGlobal::wheel);
  BindPadState(global);
  global.Var("s0", &InputGlobal::s0)
      .Var("s1", &InputGlobal::s1)
      .Var("s2", &InputGlobal::s2)
      .Var("s3", &InputGlobal::s3)
      .Var("s4", &InputGlobal::s4)
      .Var("s5", &InputGlobal::s5)
      .Var("s6", &InputGlobal::s6)
      .Var("s7", &InputGlobal::s7)
      .Var("s8", &InputGlobal::s8)
      .Var("s9", &InputGlobal::s9)
      .Var("rotateRatioMouse", &InputGlobal::rotateRatioMouse)
      .Var("rotateRatio", &InputGlobal::rotateRatio)
      .Var("rotatePowerMax", &InputGlobal::rotatePowerMax);
  table.Bind("InputGlobal", global);

  Sqrat::Class<InputSingle, Sqrat::SharedPoolAllocator<InputSingle>> single(vm, "InputSingle");
  single.Func("Update", &InputSingleUpdate)
      .Func("Clear", &InputSingleClear)
      .SquirrelFunc("SetDeviceAssign", &SetDeviceAssignNative<InputSingle>)
      .Func("SetDeviceAssignDefault", &InputSingle::SetDeviceAssignDefault);
  BindPadState(single);
  table.Bind("InputSingle", single);

  Sqrat::Class<InputMulti, Sqrat::SharedPoolAllocator<InputMulti>> multi(vm, "InputMulti");
  multi.Func("Update", &InputMulti::Update)
      .Func("Clear", &InputMulti::Clear)
      .SquirrelFunc("Append", &AppendNative)
      .Func("GetLastDevice", &InputMulti::GetLastDevice);
  BindPadState(multi);
  table.Bind("InputMulti", multi);
}

}  // namespace Corvel

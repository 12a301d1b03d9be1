/*
 * Implements the raw devices over SDL. HandleEvent runs on the UI thread for each SDL event and
 * updates a snapshot of keys, mouse movement, cursor and each controller's record under mutex_;
 * the Read and Pad methods copy that snapshot out on the polling thread. Controllers are opened
 * once in Create and kept in a list that never changes, so joystick indices and pad user indices
 * never shift, and a removed controller is only marked detached. Focus gates the keyboard, mouse
 * and joystick reads. A cursor clip asked for from any thread waits in the snapshot until the next
 * event applies it.
 */
#include "platform/host/input/SdlDevices.h"

#include "platform/host/input/Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host::input {
namespace {

// Only the Xbox 360 and Xbox One controller types count as pad kind; every other game controller
// is served through the joystick reads alone.
bool IsPadKind(int deviceIndex) {
  if (!SDL_IsGameController(deviceIndex)) return false;
  const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(deviceIndex);
  return type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
}

// Division that rounds toward negative infinity rather than toward zero. For example, -5 / 2 gives
// -2 with remainder -1, and the signs differ, so the result is -3.
int32_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int32_t>(q);
}

}  // namespace

std::unique_ptr<SdlDevices> SdlDevices::Create(SDL_Window* window) {
  // Pads keep reporting while the window is in the background, as XInput
  // does; the DirectInput-style reads apply focus themselves.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // When the subsystem cannot start, no devices object is built and the caller gets null.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_Log("input: controller subsystem unavailable: %s", SDL_GetError());
    return nullptr;
  }
  std::unique_ptr<SdlDevices> devices(new SdlDevices(window));
  devices->OpenControllers();
  // Seeds the cursor position, because no motion event may arrive before the first read.
  devices->SetCursorFromDesktop();
  return devices;
}

SdlDevices::SdlDevices(SDL_Window* window)
    : window_(window), windowId_(window ? SDL_GetWindowID(window) : 0), layout_(DetectKeyboardLayout()) {
  std::lock_guard lock(mutex_);
  if (window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS)) {
    focused_ = true;
    SeedFromSdl();
  }
}

SdlDevices::~SdlDevices() {
  for (Controller& c : controllers_) {
    // Records opened as game controllers are closed through the controller, and only records
    // opened as plain joysticks close the joystick directly.
    if (c.controller)
      SDL_GameControllerClose(c.controller);
    else if (c.joystick)
      SDL_JoystickClose(c.joystick);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlDevices::OpenControllers() {
  const int count = SDL_NumJoysticks();
  // The list is capped at 255 records.
  for (int i = 0; i < count && controllers_.size() < 255; ++i) {
    Controller c;
    if (IsPadKind(i)) {
      c.controller = SDL_GameControllerOpen(i);
      if (c.controller) c.joystick = SDL_GameControllerGetJoystick(c.controller);
    }
    // Covers plain joysticks, and also pad-kind devices that SDL could not open as game
    // controllers; such a device is then not pad kind.
    if (!c.joystick) {
      c.controller = nullptr;
      c.joystick = SDL_JoystickOpen(i);
    }
    // A device that fails to open is skipped, so a list index can differ from SDL's device index.
    if (!c.joystick) continue;
    c.id = SDL_JoystickInstanceID(c.joystick);
    const char* name = SDL_JoystickName(c.joystick);
    c.info.productName = name ? name : "";
    // Clamped to 32 to match rgbButtons, and Refresh reads exactly this many buttons.
    c.info.buttonCount = static_cast<uint32_t>(std::clamp(SDL_JoystickNumButtons(c.joystick), 0, 32));
    c.info.padKind = c.controller != nullptr;
    controllers_.push_back(std::move(c));
  }
  // The first four pad-kind records, in enumeration order, become pad users 0 to 3.
  for (size_t i = 0; i < controllers_.size() && padUsers_.size() < kMaxPads; ++i) {
    if (controllers_[i].info.padKind) padUsers_.push_back(i);
  }
  // Fills each record before any read, since the event-driven refresh only runs once something
  // moves.
  for (Controller& c : controllers_) Refresh(c);
}

std::vector<JoystickInfo> SdlDevices::EnumerateJoysticks() {
  std::vector<JoystickInfo> infos;
  infos.reserve(controllers_.size());
  for (const Controller& c : controllers_) infos.push_back(c.info);
  return infos;
}

SdlDevices::Controller* SdlDevices::FindController(SDL_JoystickID id) {
  for (Controller& c : controllers_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void SdlDevices::RefreshById(SDL_JoystickID id) {
  // The whole record is read again, so it stays consistent whatever changed.
  if (Controller* c = FindController(id)) Refresh(*c);
}

void SdlDevices::Refresh(Controller& c) {
  JoystickState state{};
  // Up to eight axes fill lX, lY, lZ, lRx, lRy, lRz and the two sliders in that order. Axes a
  // device lacks stay 0, and hats it lacks are centred.
  const int axes = std::min(SDL_JoystickNumAxes(c.joystick), 8);
  int32_t* const axisFields[8] = {&state.lX,  &state.lY,  &state.lZ,           &state.lRx,
                                  &state.lRy, &state.lRz, &state.rglSlider[0], &state.rglSlider[1]};
  for (int a = 0; a < axes; ++a) *axisFields[a] = ScaleAxis(SDL_JoystickGetAxis(c.joystick, a));
  const int hats = std::clamp(SDL_JoystickNumHats(c.joystick), 0, 4);
  for (int h = 0; h < 4; ++h) state.rgdwPOV[h] = h < hats ? HatToPov(SDL_JoystickGetHat(c.joystick, h)) : kHatCentred;
  for (uint32_t b = 0; b < c.info.buttonCount; ++b) {
    state.rgbButtons[b] = SDL_JoystickGetButton(c.joystick, static_cast<int>(b)) ? kDown : 0;
  }

  PadState pad{};
  // Records without a game controller keep an all-zero pad state.
  if (c.controller) {
    SDL_GameController* g = c.controller;
    pad.sThumbLX = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTX);
    pad.sThumbLY = ThumbUp(SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTY));
    pad.sThumbRX = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_RIGHTX);
    pad.sThumbRY = ThumbUp(SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_RIGHTY));
    pad.bLeftTrigger = TriggerToByte(SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.bRightTrigger = TriggerToByte(SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    static constexpr struct {
      SDL_GameControllerButton button;
      uint16_t bit;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},
        {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kPadA},
        {SDL_CONTROLLER_BUTTON_B, kPadB},
        {SDL_CONTROLLER_BUTTON_X, kPadX},
        {SDL_CONTROLLER_BUTTON_Y, kPadY},
    };
    for (const auto& b : kButtons) {
      if (SDL_GameControllerGetButton(g, b.button)) pad.wButtons |= b.bit;
    }
  }

  // SDL is queried before the lock is taken, and only the copy into the record is guarded.
  std::lock_guard lock(mutex_);
  c.state = state;
  c.pad = pad;
}

void SdlDevices::SeedFromSdl() {
  // Rebuilds keys and mouse buttons from SDL's current state, so keys held across a focus change
  // read correctly. Scancodes with no key code, and mouse buttons with no slot, are left at 0.
  std::memset(keys_, 0, sizeof keys_);
  int count = 0;
  const Uint8* sdlKeys = SDL_GetKeyboardState(&count);
  for (int sc = 0; sdlKeys && sc < count; ++sc) {
    if (!sdlKeys[sc]) continue;
    if (uint8_t code = KeyCodeFromScancode(sc, layout_)) keys_[code] = kDown;
  }
  std::memset(mouseButtons_, 0, sizeof mouseButtons_);
  const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
  for (uint8_t b = 1; b <= 8; ++b) {
    const int slot = MouseButtonSlot(b);
    if (slot >= 0 && (buttons & SDL_BUTTON(b))) mouseButtons_[slot] = kDown;
  }
}

void SdlDevices::SetCursorFromDesktop() {
  if (!window_) return;
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(window_, &wx, &wy);
  std::lock_guard lock(mutex_);
  // Subtracting the window position from the global position gives the same window-relative frame
  // that motion events report.
  cursorX_ = gx - wx;
  cursorY_ = gy - wy;
}

void SdlDevices::HandleEvent(const SDL_Event& e) {
  // Runs first so a clip stored from another thread reaches SDL on the UI thread with whatever
  // event comes next.
  ApplyClip();
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const uint8_t code = KeyCodeFromScancode(e.key.keysym.scancode, layout_);
      if (!code) return;
      std::lock_guard lock(mutex_);
      keys_[code] = e.type == SDL_KEYDOWN ? kDown : 0;
      return;
    }
    case SDL_MOUSEMOTION: {
      std::lock_guard lock(mutex_);
      cursorX_ = e.motion.x;
      cursorY_ = e.motion.y;
      // The cursor is tracked even in the background, but movement only accumulates with focus, as
      // ReadMouse promises.
      if (focused_) {
        moveX_ += e.motion.xrel;
        moveY_ += e.motion.yrel;
      }
      return;
    }
    case SDL_MOUSEWHEEL: {
      std::lock_guard lock(mutex_);
      if (focused_) {
        // Each notch counts kWheelDelta. For example, y = 2 with flipped direction gives -240.
        const int32_t notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        wheel_ += notches * kWheelDelta;
      }
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int slot = MouseButtonSlot(e.button.button);
      std::lock_guard lock(mutex_);
      cursorX_ = e.button.x;
      cursorY_ = e.button.y;
      if (slot >= 0) mouseButtons_[slot] = e.type == SDL_MOUSEBUTTONDOWN ? kDown : 0;
      return;
    }
    case SDL_WINDOWEVENT:
      // With a null window, window events from any window are accepted.
      if (window_ && e.window.windowID != windowId_) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          SetFocus(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          SetFocus(false);
          break;
        // No motion arrives once the cursor has left: take where it went.
        case SDL_WINDOWEVENT_LEAVE:
          SetCursorFromDesktop();
          break;
        default:
          break;
      }
      return;
    case SDL_KEYMAPCHANGED:
      SetKeyboardLayout(DetectKeyboardLayout());
      return;
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMOVED:
      // The record stays in the list so later indices keep their meaning. Nothing here sets
      // attached back to true.
      if (Controller* c = FindController(e.jdevice.which)) {
        std::lock_guard lock(mutex_);
        c->attached = false;
      }
      return;
    case SDL_JOYAXISMOTION:
      // Any axis, hat or button event re-reads the whole record for that instance id.
      RefreshById(e.jaxis.which);
      return;
    case SDL_JOYHATMOTION:
      RefreshById(e.jhat.which);
      return;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      RefreshById(e.jbutton.which);
      return;
    case SDL_CONTROLLERAXISMOTION:
      RefreshById(e.caxis.which);
      return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      RefreshById(e.cbutton.which);
      return;
    default:
      return;
  }
}

void SdlDevices::SetFocus(bool focused) {
  std::lock_guard lock(mutex_);
  if (focused == focused_) return;
  focused_ = focused;
  // Movement from before a focus change is dropped. Gaining focus reseeds keys and buttons from
  // SDL, and losing focus clears the keys.
  moveX_ = moveY_ = wheel_ = 0;
  if (focused) {
    SeedFromSdl();
  } else {
    std::memset(keys_, 0, sizeof keys_);
  }
}

bool SdlDevices::HasFocus() {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool SdlDevices::GetWindowClient(uint32_t windowId, WindowClient& out) {
  if (windowId == windowId_ && window_) {
    std::lock_guard lock(mutex_);
    out.focused = focused_;
    // For the devices' own window with a known back buffer, the size is reported in back-buffer
    // pixels. Otherwise SDL's window size is used, and focus comes from SDL's flags only for other
    // windows.
    if (viewport_.backBufferWidth > 0 && viewport_.backBufferHeight > 0) {
      out.width = viewport_.backBufferWidth;
      out.height = viewport_.backBufferHeight;
      return true;
    }
  }
  SDL_Window* window = SDL_GetWindowFromID(windowId);
  if (!window) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  out.width = width;
  out.height = height;
  if (window != window_) out.focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  return true;
}

void SdlDevices::ClipCursor(const ClipRect* rect) {
  std::lock_guard lock(mutex_);
  // Pads ask every frame; only a change reaches SDL.
  if (rect ? clip_ == *rect : !clip_) return;
  if (rect) {
    clip_ = *rect;
  } else {
    clip_.reset();
  }
  clipPending_ = true;
}

void SdlDevices::ApplyClip() {
  if (!window_) return;
  SDL_Rect area{};
  bool confine = false;
  {
    std::lock_guard lock(mutex_);
    if (!clipPending_) return;
    clipPending_ = false;
    if (clip_) {
      confine = true;
      const Viewport& v = viewport_;
      ClipRect c = *clip_;
      // Without a complete viewport, the rectangle is taken as window coordinates one to one. For
      // example, with viewport x 80, width 1280 and back buffer width 640, left 100 becomes 80 +
      // 100 * 1280 / 640 = 280.
      if (v.width > 0 && v.height > 0 && v.backBufferWidth > 0 && v.backBufferHeight > 0) {
        // Back-buffer pixels to window coordinates, the inverse of GetCursor.
        c.left = v.x + static_cast<int32_t>(static_cast<int64_t>(c.left) * v.width / v.backBufferWidth);
        c.right = v.x + static_cast<int32_t>(static_cast<int64_t>(c.right) * v.width / v.backBufferWidth);
        c.top = v.y + static_cast<int32_t>(static_cast<int64_t>(c.top) * v.height / v.backBufferHeight);
        c.bottom = v.y + static_cast<int32_t>(static_cast<int64_t>(c.bottom) * v.height / v.backBufferHeight);
      }
      area = SDL_Rect{c.left, c.top, c.right - c.left, c.bottom - c.top};
    }
  }
  // The SDL call is made after the lock is released.
  SDL_SetWindowMouseRect(window_, confine ? &area : nullptr);
}

void SdlDevices::SetViewport(const Viewport& viewport) {
  std::lock_guard lock(mutex_);
  viewport_ = viewport;
}

void SdlDevices::SetKeyboardLayout(KeyboardLayout layout) {
  // layout_ belongs to the UI thread alone, so it is compared without the lock.
  if (layout == layout_) return;
  layout_ = layout;
  // Codes already down were taken under the other layout.
  std::lock_guard lock(mutex_);
  std::memset(keys_, 0, sizeof keys_);
}

bool SdlDevices::ReadKeyboard(uint8_t (&keys)[256]) {
  std::lock_guard lock(mutex_);
  if (!focused_) return false;
  std::memcpy(keys, keys_, sizeof keys_);
  return true;
}

bool SdlDevices::ReadMouse(MouseState& out) {
  std::lock_guard lock(mutex_);
  if (!focused_) return false;
  out.lX = moveX_;
  out.lY = moveY_;
  out.lZ = wheel_;
  std::memcpy(out.rgbButtons, mouseButtons_, sizeof mouseButtons_);
  // Clearing after each copy makes every successful read return only the movement since the
  // previous one.
  moveX_ = moveY_ = wheel_ = 0;
  return true;
}

CursorPos SdlDevices::GetCursor() {
  std::lock_guard lock(mutex_);
  const Viewport& v = viewport_;
  if (v.width <= 0 || v.height <= 0 || v.backBufferWidth <= 0 || v.backBufferHeight <= 0) {
    return {cursorX_, cursorY_};
  }
  // Floor division keeps pixels left of the viewport negative. With viewport x 80, width 1280 and
  // back buffer 640, cursor x 79 gives floor(-0.5) = -1, where truncation would give 0 and place
  // the cursor on the first pixel.
  return {FloorDiv(static_cast<int64_t>(cursorX_ - v.x) * v.backBufferWidth, v.width),
          FloorDiv(static_cast<int64_t>(cursorY_ - v.y) * v.backBufferHeight, v.height)};
}

bool SdlDevices::ReadJoystick(size_t index, JoystickState& out) {
  std::lock_guard lock(mutex_);
  if (index >= controllers_.size() || !focused_ || !controllers_[index].attached) return false;
  out = controllers_[index].state;
  return true;
}

bool SdlDevices::PadGetCapabilities(uint32_t user) {
  std::lock_guard lock(mutex_);
  return user < padUsers_.size() && controllers_[padUsers_[user]].attached;
}

bool SdlDevices::PadGetState(uint32_t user, PadState& out) {
  std::lock_guard lock(mutex_);
  // Unlike ReadJoystick, this does not check focus.
  if (user >= padUsers_.size() || !controllers_[padUsers_[user]].attached) return false;
  out = controllers_[padUsers_[user]].pad;
  return true;
}

}  // namespace host::input

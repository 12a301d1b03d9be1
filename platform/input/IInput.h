#pragma once

#include "platform/input/InputTypes.h"

#include <cstdint>
#include <memory>
#include <string>

struct SDL_Window;

namespace QV4 {

// The process-wide input system: keyboard, mouse and game controllers in one
// input-code space. Created and initialised on the UI thread at start-up,
// then polled and queried by the thread that runs scripts.
class IInput : public std::enable_shared_from_this<IInput> {
 public:
  virtual ~IInput() = default;

  // The window the devices belong to (its focus is theirs); the module
  // instance is kept for the interface's shape and unused.
  virtual bool Initialize(SDL_Window* window, void* instance = nullptr) = 0;
  virtual void Release() = 0;
  // Polls the keyboard, then the joysticks, then the mouse.
  virtual void Update() = 0;

  virtual bool IsKeyDown(int32_t code) const = 0;
  // The product name of joystick index, "keyboard" for -1, empty otherwise.
  virtual void GetDeviceName(std::string& out, int32_t index) const = 0;
  virtual uint8_t GetJoystickCount() const = 0;
  virtual uint32_t GetButtonCount(int32_t index) const = 0;
  // Null for an index that names no joystick.
  virtual const JoystickState* GetJoystickState(int32_t index) const = 0;
  // The mouse record; when point is given it receives the cursor in the
  // window's client coordinates (back-buffer pixels), possibly outside it.
  virtual const MouseState* GetMouseState(CursorPos* point) const = 0;
  virtual float GetAxisValue(const JoystickState* state, int32_t code) const = 0;
  virtual int32_t GetButtonValue(const JoystickState* state, int32_t code) const = 0;

  // The mouse's window services. Whether the input window is the foreground
  // window; the client area (back-buffer pixels for the input window) and
  // focus of the window with this id, false when there is none; confining
  // the cursor to a rectangle of the input window's client area in
  // back-buffer pixels, or freeing it (null).
  virtual bool HasFocus() const { return true; }
  virtual bool GetWindowClient(uint32_t windowId, WindowClient& out) const { return false; }
  virtual void ClipCursor(const ClipRect* rect) {}
};

}  // namespace QV4

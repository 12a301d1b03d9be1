#pragma once
// The base of every script-visible game object: a shared reference to the
// script system, through which the object reaches graphics, input, sound and
// its VM. Game objects live in shared blocks (Sqrat::SharedPoolAllocator), so
// native code can hand them to scripts as shares of the same object.

#include <memory>

#include "script/squirrel/squirrel.h"

namespace QV4 {
class IGraphics;
class IInput;
class ISound;
}  // namespace QV4

namespace Corvel {

class ISystem;

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
  virtual ~Object();

  // Keeps a strong reference (an empty one leaves the field empty).
  virtual void SetSystem(const std::shared_ptr<ISystem>& system);
  // Keeps the system's own shared reference.
  virtual void SetSystem(ISystem* system);
  // Finds the system registered on vm's root VM and keeps it. A VM without a
  // system throws Sqrat::Exception (a script error when a constructor called
  // from a script does this).
  virtual void AttachSystem(HSQUIRRELVM vm);

  virtual const std::shared_ptr<ISystem>& GetSystem() const { return system_; }
  // These need the system to be set.
  virtual const std::shared_ptr<QV4::IGraphics>& GetGraphics() const;
  virtual const std::shared_ptr<QV4::IInput>& GetInput() const;
  virtual const std::shared_ptr<QV4::ISound>& GetSound() const;
  virtual HSQUIRRELVM GetVM() const;

 private:
  std::shared_ptr<ISystem> system_;
};

// A game object whose final release the system may defer to its background
// release thread (see ISystem::AddBackgroundObject).
class BackgroundObject : public Object {
 public:
  // What the object must do when the system shuts down while still keeping
  // it alive (stop its worker threads, ...). Called on the script thread.
  virtual void FinalRelease() = 0;
};

}  // namespace Corvel

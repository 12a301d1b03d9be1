/*
 * Ties a game object to its script system through a strong reference. AttachSystem finds the
 * system registered for a VM and keeps the shared pointer GetSelf returns, throwing when it
 * cannot. Each accessor forwards to the held system without a null check, so one must be set
 * first.
 */
#include "scripthost/system/Object.h"

#include "scripthost/system/System.h"

namespace Corvel {

Object::~Object() = default;

void Object::SetSystem(const std::shared_ptr<ISystem>& system) { system_ = system; }

// A null pointer, or an empty GetSelf result, leaves the field empty.
void Object::SetSystem(ISystem* system) { SetSystem(system ? system->GetSelf() : std::shared_ptr<ISystem>()); }

void Object::AttachSystem(HSQUIRRELVM vm) {
  ISystem* system = FindRegistered<ISystem>(vm);
  if (!system) throw Sqrat::Exception("no script system is attached to this VM");
  std::shared_ptr<ISystem> self = system->GetSelf();
  // Game objects reach everything through the system: one they cannot keep
  // alive would leave them dangling.
  if (!self) throw Sqrat::Exception("the script system of this VM is not held by a shared pointer");
  SetSystem(self);
}

const std::shared_ptr<QV4::IGraphics>& Object::GetGraphics() const { return system_->GetGraphics(); }
const std::shared_ptr<QV4::IInput>& Object::GetInput() const { return system_->GetInput(); }
const std::shared_ptr<QV4::ISound>& Object::GetSound() const { return system_->GetSound(); }
HSQUIRRELVM Object::GetVM() const { return system_->GetVM(); }

}  // namespace Corvel

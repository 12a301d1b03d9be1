/*
 * Runs, fills and empties the render queue under one mutex, and binds commands and the queue into
 * a script VM as classes that scripts can neither construct nor copy. A script Push turns its
 * argument into a shared command, either the command instance itself or the command its owner
 * holds. The queue keeps only a weak reference to it. PushCommandInstance hands a script a
 * borrowed command instance, and only does so once RegisterCommandClasses has set up the command
 * class in that VM.
 */
#include "game/render/Command.h"

#include <algorithm>

#include "game/classes/ScriptInstance.h"
#include "game/render/Manager.h"

namespace Corvel::Renderer {

void CommandQueue::Execute() {
  std::lock_guard lock(mutex_);
  bool expired = false;
  // The lock is held for the whole pass, so a Push or Clear from the script thread waits until
  // this frame's commands have finished.
  for (const std::weak_ptr<Command>& entry : entries_) {
    if (std::shared_ptr<Command> command = entry.lock()) {
      command->Execute();
    } else {
      expired = true;
    }
  }
  // The erase happens only after a dead entry was met. Example: entries [A, B(expired), A] run A
  // twice, then shrink to [A, A].
  if (expired) std::erase_if(entries_, [](const std::weak_ptr<Command>& e) { return e.expired(); });
}

void CommandQueue::Push(const std::shared_ptr<Command>& command) {
  // A null command is dropped before locking, so the list never gains an entry that is expired
  // from the start.
  if (!command) return;
  std::lock_guard lock(mutex_);
  entries_.push_back(command);
}

void CommandQueue::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t CommandQueue::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// Instances are only ever made natively, and never copied.
template <class T>
struct NativeOnly {
  static SQInteger New(HSQUIRRELVM v) { return Sqrat::RaiseError(v, "render commands are made natively"); }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger, const void*) {
    return Sqrat::RaiseError(v, "render commands cannot be copied");
  }
  // Frees nothing, because the script instance only borrows the object; the native owner decides
  // when it goes.
  static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

// Push(value): a command, or the command of a render target or screen
// sprite; anything else, and a command whose owner is gone, adds nothing.
SQInteger PushNative(HSQUIRRELVM v) {
  CommandQueue* queue = nullptr;
  try {
    // A failure to get the queue from the self slot arrives as a Sqrat::Exception and is turned
    // into a script error here.
    queue = Sqrat::GetSelf<CommandQueue>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  std::shared_ptr<Command> command;
  if (Command* c = InstanceAt<Command>(v, 2)) {
    // A command instance yields a shared reference to itself, so the queue's weak entry follows
    // that command's own owner.
    command = c->shared_from_this();
  } else {
    command = OwnedCommandAt(v, 2);
  }
  // An unrecognised value pushes nothing and raises no error; the native returns 0, so the script
  // call yields null.
  if (command) queue->Push(command);
  return 0;
}

void Proc(CommandQueue* queue) { queue->Execute(); }
void Clear(CommandQueue* queue) { queue->Clear(); }

}  // namespace

void RegisterCommandClasses(HSQUIRRELVM vm) {
  Sqrat::Class<Command, NativeOnly<Command>> command(vm);
  Sqrat::Class<CommandQueue, NativeOnly<CommandQueue>> queue(vm);
  // Push is a raw Squirrel function because it must inspect its argument's type; Proc and Clear
  // need no arguments.
  queue.Func("Proc", &Proc).SquirrelFunc("Push", &PushNative).Func("Clear", &Clear);
}

void PushCommandInstance(HSQUIRRELVM vm, Command* command) {
  const Sqrat::ClassData* data = Sqrat::FindClassData<Command>(vm);
  // A VM whose command class was never initialised gets null rather than an instance of an
  // unregistered class.
  if (!command || !data || !data->current.initialised) {
    sq_pushnull(vm);
    return;
  }
  Sqrat::PushInstanceBorrowed(vm, command);
}

}  // namespace Corvel::Renderer

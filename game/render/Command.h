#pragma once
// Render commands and the render queue. A command is one drawing step (a
// function with no arguments), owned by whoever made it: a camera, a render
// target, a screen sprite, a group's render layer. Queues hold only weak
// references, so a command runs only while its owner keeps it. Script
// instances of commands and of the queue borrow their object: once it is
// gone, using the instance is a script error.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "script/sqrat/sqrat.h"

namespace Corvel::Renderer {

class Command : public Sqrat::Trackable, public std::enable_shared_from_this<Command> {
 public:
  Command() = default;
  explicit Command(std::function<void()> function) : function_(std::move(function)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command() = default;

  virtual void Execute() {
    if (function_) function_();
  }

 private:
  std::function<void()> function_;
};

// Runs its live commands in push order (a command pushed twice runs twice)
// and forgets expired ones as it meets them. Push and Clear come from the
// script thread, Execute from whoever renders; the list has its own lock, so
// a command must not touch the queue it runs in.
class CommandQueue final : public Command {
 public:
  void Execute() override;
  void Push(const std::shared_ptr<Command>& command);
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Command>> entries_;  // guarded by mutex_
};

// Registers the command class and the queue class (no names, no
// constructors) in vm, replacing any earlier registration there.
void RegisterCommandClasses(HSQUIRRELVM vm);

// Pushes a script instance that borrows command, or null when vm has no
// command class (no renderer was made for it) or command is null.
void PushCommandInstance(HSQUIRRELVM vm, Command* command);

}  // namespace Corvel::Renderer

#pragma once
// What the program plugs into the script system from the game-object layer.
// The script system never includes game/: the program installs these once at
// start-up (before any system attaches), and every system of the process
// uses them.

#include <memory>

#include "script/sqrat/sqrat.h"

namespace QV4 {
class IGraphics;
}

namespace Corvel {

class ISystem;

// Registers the game-object classes into table (a table of vm), in their
// registration order. RegisterClasses calls it right after the value classes
// and FileReader; without one installed only those are registered.
using ClassRegistration = void (*)(HSQUIRRELVM vm, Sqrat::Table& table);
void SetClassRegistration(ClassRegistration registration);
ClassRegistration GetClassRegistration();

// The game-object renderer as the system drives it. Owned by the system;
// Render runs under the system's render mutex.
class IRenderer {
 public:
  virtual ~IRenderer() = default;
  // Draws one frame between BeginScene and EndScene; false when the scene
  // could not begin.
  virtual bool Render() = 0;
};

// Makes and initialises a renderer whose main VM is table's VM; null when
// none can be made. CreateRenderer does nothing without one installed.
using RendererFactory = std::shared_ptr<IRenderer> (*)(const Sqrat::Table& table,
                                                       std::shared_ptr<QV4::IGraphics> graphics);
void SetRendererFactory(RendererFactory factory);
RendererFactory GetRendererFactory();

// Runs at the start of every system's Shutdown, on the script thread, so the
// game side can drop what it keeps process-wide for that system while the VM
// and the graphics still exist.
using ShutdownHook = void (*)(ISystem* system);
void SetShutdownHook(ShutdownHook hook);
ShutdownHook GetShutdownHook();

}  // namespace Corvel

/*
 * Holds three process-wide hook pointers, each stored and loaded atomically, so the thread that
 * installs a hook and a thread that reads it need no lock. Each slot stays null until its setter
 * runs, and a later set replaces the earlier value.
 */
#include "scripthost/system/GameHooks.h"

#include <atomic>

namespace Corvel {

namespace {
// Installed once on the UI thread, read by whichever thread attaches.
std::atomic<ClassRegistration> gClassRegistration{nullptr};
std::atomic<RendererFactory> gRendererFactory{nullptr};
std::atomic<ShutdownHook> gShutdownHook{nullptr};
}  // namespace

void SetClassRegistration(ClassRegistration registration) { gClassRegistration.store(registration); }
ClassRegistration GetClassRegistration() { return gClassRegistration.load(); }

void SetRendererFactory(RendererFactory factory) { gRendererFactory.store(factory); }
RendererFactory GetRendererFactory() { return gRendererFactory.load(); }

void SetShutdownHook(ShutdownHook hook) { gShutdownHook.store(hook); }
ShutdownHook GetShutdownHook() { return gShutdownHook.load(); }

}  // namespace Corvel

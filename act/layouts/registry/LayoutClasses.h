#pragma once
// Registers every layout class with the binder registry, so records and
// players can create them by name or alias key. Called once on the UI thread
// at start-up, with the other subsystems' registration functions.

namespace Act {

void RegisterLayoutClasses();

}  // namespace Act

#pragma once

#include <string>

namespace host {

// Process-wide services the entry needs: the single-instance lock, where the
// program lives and what it runs from, thread priority and the final exit.
namespace Process {

// Takes the lock named `name` for the life of the process. False when another
// process holds it, when this process already does, or when the lock file cannot
// be opened. The lock lives in $XDG_RUNTIME_DIR, or in /tmp with the user id in
// its name. A child process (each box runs in one) does not hold it.
bool AcquireSingleInstanceLock(const char* name);

// Full path of the running executable ("" when it cannot be found).
std::string ModulePath();

// True when `directory` lies on an optical disc file system (ISO 9660 or UDF).
bool IsOnOpticalMedia(const std::string& directory);

bool SetCurrentDirectory(const std::string& directory);
std::string GetCurrentDirectory();

// The executable's folder without a trailing separator; written once at start-up
// and read by every loader that resolves paths against the program's folder.
void SetExecutableDirectory(const std::string& directory);
const std::string& ExecutableDirectory();

unsigned ProcessorCount();

// Best effort: raising priority needs privileges most users lack, so a refusal is ignored.
void RaiseCurrentThreadPriority();

// Thread priorities as the game's threads ask for them. Here a thread's priority
// is its niceness: AboveNormal and Highest are one and two steps above the
// process's own, TimeCritical is the top of the time-shared range (-20; the
// real-time classes are not used), Idle its bottom (19).
enum class ThreadPriority { Idle, Normal, AboveNormal, Highest, TimeCritical };

// Moves the calling thread towards `priority` as far as the process may: without
// the privilege to raise priority the limit on niceness (RLIMIT_NICE) bounds it,
// and where even that allows no raise the thread stays as it is. Returns the
// thread's niceness afterwards.
int SetCurrentThreadPriority(ThreadPriority priority);

// Names the calling thread for debuggers and process lists (at most 15 bytes kept).
void SetCurrentThreadName(const char* name);

// Ends the process at once with `code`: no static destructor runs, so objects other
// threads may still use stay intact. Standard streams are flushed first. With
// `checkLeaks` a sanitizer build still runs its leak check.
[[noreturn]] void Terminate(int code, bool checkLeaks);

}  // namespace Process
}  // namespace host

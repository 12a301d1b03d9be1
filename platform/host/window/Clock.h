#pragma once

#include <cstdint>

namespace host {

// A 32-bit millisecond clock that wraps like the one the pacers were tuned for:
// callers take differences in unsigned 32-bit arithmetic, never compare raw values.
std::uint32_t Milliseconds();

// Debug strings go to standard error so headless runs and tests can see them.
void DebugOutput(const char* text);

}  // namespace host

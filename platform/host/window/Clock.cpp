/*
 * Reads the steady clock as a 32-bit millisecond count and writes debug text to standard error,
 * flushed at once.
 */
#include "platform/host/window/Clock.h"

#include <chrono>
#include <cstdio>

namespace host {

std::uint32_t Milliseconds() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keeps only the low 32 bits, so the count wraps roughly every 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void DebugOutput(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace host

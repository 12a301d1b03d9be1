/*
 * Formats each decoder failure into a 512-byte buffer, cutting longer messages short. The text
 * goes to the installed sink, or to standard error with an "image: " prefix when no sink is set.
 */
#include "platform/graphics/image/ImageLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace QV4 {

namespace {

std::atomic<ImageLogSink> g_sink{nullptr};

}  // namespace

void SetImageLogSink(ImageLogSink sink) { g_sink.store(sink, std::memory_order_relaxed); }

namespace detail {

void LogImageError(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (ImageLogSink sink = g_sink.load(std::memory_order_relaxed))
    sink(text);
  else
    std::fprintf(stderr, "image: %s\n", text);
}

}  // namespace detail

}  // namespace QV4

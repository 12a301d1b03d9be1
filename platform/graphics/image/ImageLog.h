#pragma once

namespace QV4 {

// Where decoder failures go: one line each, without a newline. The default
// (also restored by nullptr) writes "image: <reason>" to standard error.
// Safe to change from any thread.
using ImageLogSink = void (*)(const char* message);
void SetImageLogSink(ImageLogSink sink);

}  // namespace QV4

// Decoder failures are logged once, where the reason is known, and then
// reported to the caller as a plain false.
namespace QV4::detail {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void LogImageError(const char* format, ...);

}  // namespace QV4::detail

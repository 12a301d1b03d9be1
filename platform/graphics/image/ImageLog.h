#pragma once

// Decoder failures are logged once, where the reason is known, and then
// reported to the caller as a plain false.
namespace QV4::detail {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void LogImageError(const char* format, ...);

} // namespace QV4::detail

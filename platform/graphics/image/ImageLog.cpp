#include "platform/graphics/image/ImageLog.h"

#include <cstdarg>
#include <cstdio>

namespace QV4::detail {

void LogImageError(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "image: %s\n", text);
}

} // namespace QV4::detail

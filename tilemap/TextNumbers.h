#pragma once
// Numbers in map files and property values, read the way C's atoi, atol and atof read them
// (leading white space, an optional sign, as many digits as there are; nothing gives 0) but
// without the process locale, and without undefined behaviour on overflow.

#include <cstdint>

namespace ActEx {

// A decimal integer, saturated to the int32 range.
int32_t ReadInt(const char* text);
// A decimal integer taken modulo 2^32 and returned as its bit pattern, so that tile ids with the
// editor's flip bits (2^31 and above) keep those bits whichever encoding stored them.
int32_t ReadGid(const char* text);
// A decimal floating-point number; "inf" and "nan" as strtod reads them.
float ReadFloat(const char* text);

// The C locale's white space (what atoi skips).
constexpr bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace ActEx

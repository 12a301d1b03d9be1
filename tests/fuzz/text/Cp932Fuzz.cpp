// Any bytes: Next never passes the terminator, Prev retraces Next, and every
// conversion finishes with a bounded result.
#include "platform/host/text/Cp932.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* start = bytes.c_str();
  const char* end = start + std::char_traits<char>::length(start);

  for (const char* p = start; *p;) {
    const char* next = host::text::Next(p);
    if (next <= p || next > end) std::abort();
    if (host::text::Prev(start, next) != p) std::abort();
    p = next;
  }
  if (host::text::Next(end) != end) std::abort();

  // Each input byte gives at most one code point, and each code point at most
  // four UTF-8 bytes or two CP932 bytes.
  if (host::text::ToUtf32(bytes).size() > size) std::abort();
  const std::string utf8 = host::text::Cp932ToUtf8(bytes);
  if (utf8.size() > 4 * size) std::abort();
  if (host::text::Utf8ToCp932(bytes).size() > 2 * size) std::abort();
  if (host::text::Utf8ToCp932(utf8).size() > 2 * size) std::abort();
  return 0;
}

#pragma once
// Whole-buffer zlib streams (the zlib format, not raw deflate or gzip).

#include <cstddef>

namespace QV4 {

// Compresses at the default level into destination. Returns the compressed
// length, or 0 when anything fails, including a destination that is too small.
std::size_t Compress(const void* source, std::size_t sourceLength, void* destination, std::size_t capacity);

// Inflates one stream into destination. Returns the number of bytes produced,
// 0 on failure, including output space that runs out before the stream ends.
// A stream that stops early without an error reports what it produced:
// callers that need the whole content compare the length.
std::size_t Uncompress(const void* source, std::size_t sourceLength, void* destination, std::size_t capacity);

}  // namespace QV4

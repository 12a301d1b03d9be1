/*
 * Whole-buffer zlib compression and decompression. Each call makes a single deflate or inflate
 * pass with a fresh stream over the caller's buffers, and returns the number of bytes produced or
 * 0 on failure.
 */
#include "platform/files/Compression.h"

#include <zlib.h>
#include <climits>

namespace QV4 {

namespace {

// zlib counts in uInt; larger buffers are refused rather than cut short.
bool FitsZlib(std::size_t n) { return n <= UINT_MAX; }

}  // namespace

std::size_t Compress(const void* source, std::size_t sourceLength, void* destination, std::size_t capacity) {
  // Null buffers are refused before any stream is initialised, so these early returns need no end
  // call.
  if (source == nullptr || destination == nullptr || !FitsZlib(sourceLength) || !FitsZlib(capacity)) return 0;
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = static_cast<uInt>(capacity);
  // A single Z_FINISH call must complete the stream; a destination that is too small leaves result
  // short of Z_STREAM_END, and 0 is returned.
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t produced = capacity - stream.avail_out;
  // deflateEnd runs before the result check, so stream memory is released on every path after a
  // successful init.
  if (deflateEnd(&stream) != Z_OK || result != Z_STREAM_END) return 0;
  return produced;
}

std::size_t Uncompress(const void* source, std::size_t sourceLength, void* destination, std::size_t capacity) {
  if (source == nullptr || destination == nullptr || !FitsZlib(sourceLength) || !FitsZlib(capacity)) return 0;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = inflate(&stream, Z_NO_FLUSH);
  // Filling the output without reaching the stream end counts as failure. Z_OK with room left
  // means the input ran out early, and the partial output length is returned.
  const bool ok = result == Z_STREAM_END || (result == Z_OK && stream.avail_out > 0);
  const std::size_t produced = capacity - stream.avail_out;
  if (inflateEnd(&stream) != Z_OK || !ok) return 0;
  return produced;
}

}  // namespace QV4

#pragma once
// Loop points of a stream, from the small ".sfl" file beside it: the last
// "cue" tag gives the loop start and the last "adtl" tag the loop length, each
// as the 32-bit little-endian sample count 16 bytes after the tag (the first
// cue point of a cue chunk, the sample length of the first labelled region).

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace QV4 {

struct LoopPoints {
  double start = 0.0;    // seconds
  double end = DBL_MAX;  // seconds
};

// Both values must be present and non-zero, else the stream loops whole.
LoopPoints ParseLoopPoints(const std::vector<uint8_t>& file, uint32_t rate);

// The stream's name with its extension (from the last '.' of the file name)
// replaced by ".sfl", or ".sfl" appended when it has none.
std::string LoopPointFileName(const std::string& streamName);

// Reads the loop-point file through the current package set; absent or empty
// gives the whole stream.
LoopPoints ReadLoopPoints(const std::string& streamName, uint32_t rate);

}  // namespace QV4

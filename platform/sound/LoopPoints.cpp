/*
 * Finds loop points for a stream in a small companion file named after it with the extension .sfl.
 * The start comes from the 4-byte little-endian value 16 bytes past the last "cue" tag. The length
 * comes from the value at the same distance past the last "adtl" tag. Both are in samples and are
 * turned into seconds by the rate.
 */
#include "platform/sound/LoopPoints.h"

#include "platform/sound/SoundFiles.h"

#include <cstring>

namespace QV4 {

namespace {

constexpr uint32_t kMaxLoopFileBytes = 1u << 20;

bool ValueAt(const std::vector<uint8_t>& f, size_t i, uint32_t& v) {
  // The value needs 20 bytes from the tag's start; a tag too near the end is ignored, and an
  // earlier tag's value stands.
  if (i + 16 + 4 > f.size()) return false;
  const uint8_t* p = f.data() + i + 16;
  v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return true;
}

}  // namespace

LoopPoints ParseLoopPoints(const std::vector<uint8_t>& f, uint32_t rate) {
  uint32_t start = 0, length = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    uint32_t v;
    if (i + 3 <= f.size() && std::memcmp(&f[i], "cue", 3) == 0 && ValueAt(f, i, v)) start = v;
    if (i + 4 <= f.size() && std::memcmp(&f[i], "adtl", 4) == 0 && ValueAt(f, i, v)) length = v;
  }
  LoopPoints points;
  // A zero start, length or rate means no loop and leaves the defaults. Example: start 44100 and
  // length 88200 at 44100 Hz give 1.0 to 3.0 s; the sum wraps at 32 bits.
  if (start != 0 && length != 0 && rate != 0) {
    points.start = double(start) / double(rate);
    points.end = double(uint32_t(start + length)) / double(rate);
  }
  return points;
}

std::string LoopPointFileName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a directory, so the extension is appended:
  // "dir.v/bgm" becomes "dir.v/bgm.sfl", while "bgm.ogg" becomes "bgm.sfl".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ".sfl";
  return name.substr(0, dot) + ".sfl";
}

LoopPoints ReadLoopPoints(const std::string& streamName, uint32_t rate) {
  auto source = OpenSoundSource(LoopPointFileName(streamName), CurrentSoundPackages());
  // Empty files and those over 1 MiB are skipped; a short read shrinks the buffer to the bytes
  // actually read.
  if (!source || source->Size() == 0 || source->Size() > kMaxLoopFileBytes) return {};
  std::vector<uint8_t> bytes(source->Size());
  bytes.resize(source->Read(bytes.data(), uint32_t(bytes.size())));
  return ParseLoopPoints(bytes, rate);
}

}  // namespace QV4

/*
 * Reads uncompressed wave data from a SoundSource in two layouts, both with little-endian fields.
 * Each reader matches a magic tag, decodes an 18-byte format record into the host's WaveFormat,
 * and then reads the sample bytes after checking their length against the bytes left in the
 * source. Any failure after the magic leaves out as an empty WaveData and returns Refused.
 */
#include "platform/sound/WaveFile.h"

#include <algorithm>
#include <cstring>

namespace QV4 {

namespace {

constexpr uint32_t kFormatRecordBytes = 18;

bool ReadExact(SoundSource& s, void* to, uint32_t bytes) { return s.Read(to, bytes) == bytes; }

bool ReadU32(SoundSource& s, uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(s, b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool ReadTag(SoundSource& s, const char* tag) {
  char b[4];
  return ReadExact(s, b, 4) && std::memcmp(b, tag, 4) == 0;
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Field offsets follow the record's packed layout: 16-bit tag and channels at 0 and 2, 32-bit rate
// and byte rate at 4 and 8, then 16-bit block align, bits and cbSize at 12, 14 and 16.
host::audio::WaveFormat DecodeFormat(const uint8_t (&r)[kFormatRecordBytes]) {
  host::audio::WaveFormat f;
  f.formatTag = U16(r);
  f.channels = U16(r + 2);
  f.samplesPerSec = U32(r + 4);
  f.avgBytesPerSec = U32(r + 8);
  f.blockAlign = U16(r + 12);
  f.bitsPerSample = U16(r + 14);
  f.cbSize = U16(r + 16);
  return f;
}

// The length field is checked against what the file holds before anything
// is allocated for it.
bool ReadSamples(SoundSource& s, uint32_t length, WaveData& out) {
  // The first test keeps the subtraction from wrapping. For example, with Size 100 and Tell 26
  // there are 74 bytes left, so a length of 80 is refused.
  if (s.Tell() > s.Size() || length > s.Size() - s.Tell()) return false;
  try {
    out.samples.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ReadExact(s, out.samples.data(), length);
}

}  // namespace

WaveRead ReadQvwa(SoundSource& s, WaveData& out) {
  out = WaveData{};
  if (!ReadTag(s, "QVWA")) return WaveRead::NotThisFormat;
  uint8_t unused;
  uint8_t record[kFormatRecordBytes];
  uint32_t length;
  if (!ReadExact(s, &unused, 1) || !ReadExact(s, record, sizeof record) || !ReadU32(s, length))
    return WaveRead::Refused;
  out.format = DecodeFormat(record);
  if (!ReadSamples(s, length, out)) {
    out = WaveData{};
    return WaveRead::Refused;
  }
  return WaveRead::Ok;
}

WaveRead ReadRiffWave(SoundSource& s, WaveData& out) {
  out = WaveData{};
  uint32_t riffSize, formatBytes, length;
  if (!ReadTag(s, "RIFF")) return WaveRead::NotThisFormat;
  if (!ReadU32(s, riffSize) || !ReadTag(s, "WAVE") || !ReadTag(s, "fmt ") || !ReadU32(s, formatBytes))
    return WaveRead::Refused;
  // A longer format chunk (an extensible one) fills the record and the rest
  // is skipped; a shorter one (plain PCM has 16 bytes) leaves cbSize zero.
  uint8_t record[kFormatRecordBytes] = {};
  const uint32_t kept = std::min(formatBytes, kFormatRecordBytes);
  if (!ReadExact(s, record, kept)) return WaveRead::Refused;
  // For example, a 40-byte format chunk keeps 18 bytes and seeks past the other 22.
  if (formatBytes > kept && !s.Seek(int64_t(s.Tell()) + (formatBytes - kept))) return WaveRead::Refused;
  if (!ReadTag(s, "data") || !ReadU32(s, length) || length == 0) return WaveRead::Refused;
  out.format = DecodeFormat(record);
  if (!ReadSamples(s, length, out)) {
    out = WaveData{};
    return WaveRead::Refused;
  }
  return WaveRead::Ok;
}

}  // namespace QV4

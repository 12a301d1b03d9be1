/*
 * Builds the sound inputs the tests need, byte by byte: little-endian integer and tag writers,
 * wave headers in a QVWA layout and in RIFF, and Ogg Vorbis encoded from a Signal through
 * QvDemo::EncodeVorbis. A reference decoder feeds libvorbisfile from memory through custom read,
 * seek and tell callbacks.
 */
#include "TestAudio.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tools/demogen/VorbisWriter.h"

namespace qvtest {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// Writes the 18 bytes of format fields, then resize trims or zero-pads them to bytes: 16 drops
// cbSize, and longer sizes add zeros.
void PutFormat(std::vector<uint8_t>& out, const host::audio::WaveFormat& f, uint32_t bytes) {
  std::vector<uint8_t> r;
  PutU16(r, f.formatTag);
  PutU16(r, f.channels);
  PutU32(r, f.samplesPerSec);
  PutU32(r, f.avgBytesPerSec);
  PutU16(r, f.blockAlign);
  PutU16(r, f.bitsPerSample);
  PutU16(r, f.cbSize);
  r.resize(bytes, 0);
  out.insert(out.end(), r.begin(), r.end());
}

std::vector<uint8_t> MakeQvwa(const host::audio::WaveFormat& f, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  PutTag(out, "QVWA");
  out.push_back(0x5A);
  PutFormat(out, f, 18);
  PutU32(out, uint32_t(samples.size()));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

std::vector<uint8_t> MakeRiff(const host::audio::WaveFormat& f, const std::vector<uint8_t>& samples,
                              const RiffOptions& o) {
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // A placeholder RIFF size, patched once the whole file is built.
  PutU32(out, 0);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, o.formatBytes);
  PutFormat(out, f, o.formatBytes);
  if (o.listBeforeData) {
    PutTag(out, "LIST");
    // The LIST chunk holds only its 4-byte "INFO" type.
    PutU32(out, 4);
    PutTag(out, "INFO");
  }
  PutTag(out, "data");
  // A given dataLength may disagree with the bytes that follow, for files with a wrong length
  // field.
  PutU32(out, o.dataLength < 0 ? uint32_t(samples.size()) : uint32_t(o.dataLength));
  out.insert(out.end(), samples.begin(), samples.end());
  // The RIFF size counts everything after the tag and the size field, hence minus 8.
  const uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  return out;
}

std::vector<uint8_t> EncodeOgg(int channels, uint32_t rate, uint32_t frames, const Signal& signal) {
  return QvDemo::EncodeVorbis(
      channels, int(rate), frames, [&](std::size_t frame, int channel) { return signal(uint32_t(frame), channel); },
      1234);
}

namespace {

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t position = 0;
};

size_t MemRead(void* p, size_t size, size_t count, void* d) {
  auto* m = static_cast<Memory*>(d);
  // Copies what is left, clamped at zero when position has been seeked past the end, and returns
  // whole items, as fread does.
  const size_t n = std::min(size * count, m->bytes->size() - std::min(m->position, m->bytes->size()));
  std::memcpy(p, m->bytes->data() + m->position, n);
  m->position += n;
  return n / size;
}

int MemSeek(void* d, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(d);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->position) : int64_t(m->bytes->size());
  // Offsets before the start are refused; seeking past the end is allowed, and reads there return
  // 0.
  if (base + offset < 0) return -1;
  m->position = size_t(base + offset);
  return 0;
}

long MemTell(void* d) { return long(static_cast<Memory*>(d)->position); }

}  // namespace

std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& file, int* errors) {
  Memory m{&file};
  OggVorbis_File vf;
  // No close callback, because the bytes belong to the caller.
  const ov_callbacks cb{&MemRead, &MemSeek, nullptr, &MemTell};
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) throw std::runtime_error("ov_open_callbacks");
  std::vector<int16_t> out;
  char piece[4096];
  int section = 0;
  if (errors) *errors = 0;
  for (;;) {
    // The 0, 2, 1 arguments ask for little-endian, 16-bit words and signed samples.
    const long r = ov_read(&vf, piece, sizeof piece, 0, 2, 1, &section);
    if (r == 0) break;
    // A negative result marks a gap or corrupt data; it is counted and decoding goes on.
    if (r < 0) {
      if (errors) ++*errors;
      continue;
    }
    const size_t at = out.size();
    // r is in bytes, two per sample.
    out.resize(at + size_t(r) / 2);
    std::memcpy(out.data() + at, piece, size_t(r));
  }
  ov_clear(&vf);
  return out;
}

Signal Tone(double frequency, double amplitude, uint32_t rate) {
  return [=](uint32_t frame, int) { return float(amplitude * std::sin(2.0 * M_PI * frequency * frame / rate)); };
}

}  // namespace qvtest

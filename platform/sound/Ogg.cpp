#include "platform/sound/Ogg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QV4 {

namespace {

constexpr uint32_t kDecodeRequest = 4096;
// ov_read reporting errors this many times in a row means the stream will not recover.
constexpr int kMaxConsecutiveErrors = 16;

// The byte source behind vorbisfile's callbacks; offsets count from `start`
// inside the source, and reads never go past start + size.
struct OggSource {
  std::unique_ptr<SoundSource> reader;
  uint32_t size = 0;
  uint32_t start = 0;
};

size_t ReadCallback(void* ptr, size_t size, size_t count, void* datasource) {
  auto* src = static_cast<OggSource*>(datasource);
  if (size == 0 || count == 0) return 0;
  const uint32_t position = src->reader->Tell() - src->start;
  const uint64_t left = position < src->size ? src->size - position : 0;
  const uint64_t want = std::min<uint64_t>(uint64_t(size) * count, left);
  const uint32_t got = src->reader->Read(ptr, uint32_t(std::min<uint64_t>(want, UINT32_MAX)));
  return got / size;
}

int SeekCallback(void* datasource, ogg_int64_t offset, int origin) {
  auto* src = static_cast<OggSource*>(datasource);
  const int64_t off = int32_t(uint32_t(uint64_t(offset)));  // only the low 32 bits count
  int64_t target;
  switch (origin) {
    case SEEK_SET:
      target = int64_t(src->start) + off;
      break;
    case SEEK_CUR:
      target = int64_t(src->reader->Tell()) + off;
      break;
    case SEEK_END:
      target = int64_t(src->start) + src->size + off;
      break;
    default:
      return -1;
  }
  return src->reader->Seek(target) ? 0 : -1;
}

int CloseCallback(void* datasource) {
  delete static_cast<OggSource*>(datasource);
  return 0;
}

long TellCallback(void* datasource) {
  auto* src = static_cast<OggSource*>(datasource);
  return long(src->reader->Tell()) - long(src->start);
}

long ReadPiece(Ogg& ogg, uint8_t* to, uint32_t bytes) {
  int section = 0;
  return ov_read(ogg.File(), reinterpret_cast<char*>(to), int(std::min(bytes, kDecodeRequest)), 0, 2, 1, &section);
}

}  // namespace

Ogg::Ogg() { std::memset(&file_, 0, sizeof file_); }

Ogg::~Ogg() { Clear(); }

bool Ogg::Open(const std::string& name, const PackageFileSystem* packages) {
  return Open(OpenSoundSource(name, packages));
}

bool Ogg::Open(std::unique_ptr<SoundSource> reader) {
  Clear();
  if (!reader) return false;
  auto* src = new OggSource;
  src->size = reader->Size();
  src->start = 0;
  src->reader = std::move(reader);
  const ov_callbacks callbacks{&ReadCallback, &SeekCallback, &CloseCallback, &TellCallback};
  if (ov_open_callbacks(src, &file_, nullptr, 0, callbacks) != 0) {
    // A failed open leaves the source to us.
    delete src;
    std::memset(&file_, 0, sizeof file_);
    return false;
  }
  open_ = true;
  info_ = ov_info(&file_, -1);
  if (!info_) {
    Clear();
    return false;
  }
  return true;
}

bool Ogg::SeekSample(int64_t sample) {
  if (!open_) return false;
  ++seeks_;
  return ov_pcm_seek(&file_, sample) == 0;
}

void Ogg::Clear() {
  if (open_) ov_clear(&file_);
  std::memset(&file_, 0, sizeof file_);
  info_ = nullptr;
  open_ = false;
}

uint32_t ReadOgg(Ogg& ogg, uint8_t* buffer, uint32_t n) {
  uint32_t count = 0;
  int errors = 0;
  while (count < n && ogg.IsOpen()) {
    const long r = ReadPiece(ogg, buffer + count, n - count);
    if (r == 0) break;
    if (r < 0) {
      if (++errors >= kMaxConsecutiveErrors) break;
      continue;
    }
    errors = 0;
    count += uint32_t(r);
  }
  std::memset(buffer + count, 0, n - count);
  return count;
}

namespace {

// A loop as sample positions; none when the points make no loop.
struct SampleLoop {
  bool valid = false;
  int64_t start = 0;
  int64_t end = 0;
};

SampleLoop MakeSampleLoop(const Ogg& ogg, double loopStart, double loopEnd) {
  SampleLoop loop;
  const uint32_t rate = ogg.Rate();
  // Past this a loop end is never reached (the largest double stands for "no loop end").
  const double limit = double(int64_t{1} << 52);
  if (rate == 0 || !(loopStart >= 0.0) || !(loopEnd > loopStart) || loopEnd * rate >= limit) return loop;
  loop.start = int64_t(std::llround(loopStart * rate));
  loop.end = int64_t(std::llround(loopEnd * rate));
  // However short, the loop is the one the file names: a fill copies a loop it has decoded
  // whole, so a short one costs no seek per piece.
  loop.valid = loop.end > loop.start;
  return loop;
}

}  // namespace

uint32_t ReadOggLooped(Ogg& ogg, uint8_t* buffer, uint32_t n, double loopStart, double loopEnd) {
  const SampleLoop loop = MakeSampleLoop(ogg, loopStart, loopEnd);
  const uint32_t frameBytes = uint32_t(std::max(ogg.Channels(), 1)) * 2;
  const int64_t loopLength = loop.end - loop.start;
  const uint64_t loopBytes = uint64_t(loopLength) * frameBytes;
  uint32_t count = 0;
  int errors = 0;
  bool restarted = false;  // nothing has come since the last restart
  // Where in the buffer the decoding of a whole loop began, or -1.
  int64_t loopBegin = -1;
  while (count < n && ogg.IsOpen()) {
    const int64_t position = ov_pcm_tell(ogg.File());
    if (loop.valid && position == loop.start) loopBegin = count;
    uint32_t want = n - count;
    // Never read past the loop end: the overshoot would be audio from after the loop.
    if (loop.valid && position >= 0 && position < loop.end)
      want = uint32_t(std::min<uint64_t>(want, uint64_t(loop.end - position) * frameBytes));
    const long r = ReadPiece(ogg, buffer + count, want);
    if (r == 0) {
      if (restarted || ov_time_seek(ogg.File(), 0.0) != 0) break;
      restarted = true;
      loopBegin = -1;
      continue;
    }
    if (r < 0) {
      if (++errors >= kMaxConsecutiveErrors) break;
      loopBegin = -1;  // a gap: what the buffer holds is no whole loop
    } else {
      errors = 0;
      restarted = false;
      count += uint32_t(r);
    }
    const int64_t now = ov_pcm_tell(ogg.File());
    if (!loop.valid || now < loop.end) continue;
    if (loopBegin >= 0 && uint64_t(count) - uint64_t(loopBegin) == loopBytes) {
      // One whole loop is in the buffer: repeat it instead of decoding it again.
      while (uint64_t(n - count) >= loopBytes) {
        std::memcpy(buffer + count, buffer + loopBegin, size_t(loopBytes));
        count += uint32_t(loopBytes);
      }
    }
    loopBegin = -1;
    // Back by whole loops, keeping how far past the end a gap may have carried the stream.
    ogg.SeekSample(loop.start + (now - loop.end) % loopLength);
  }
  std::memset(buffer + count, 0, n - count);
  return count;
}

}  // namespace QV4

#include "platform/sound/Ogg.h"

#include <algorithm>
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

uint32_t ReadOggLooped(Ogg& ogg, uint8_t* buffer, uint32_t n, double loopStart, double loopEnd) {
  uint32_t count = 0;
  int errors = 0;
  bool restarted = false;  // nothing has come since the last restart
  while (count < n && ogg.IsOpen()) {
    const long r = ReadPiece(ogg, buffer + count, n - count);
    if (r == 0) {
      if (restarted || ov_time_seek(ogg.File(), 0.0) != 0) break;
      restarted = true;
      continue;
    }
    if (r < 0) {
      if (++errors >= kMaxConsecutiveErrors) break;
    } else {
      errors = 0;
      restarted = false;
      count += uint32_t(r);
    }
    const double t = ov_time_tell(ogg.File());
    if (t > loopEnd) ov_time_seek(ogg.File(), t - loopEnd + loopStart);
  }
  std::memset(buffer + count, 0, n - count);
  return count;
}

}  // namespace QV4

#pragma once
// An Ogg Vorbis stream decoded by vorbisfile over a SoundSource, and the two
// fills that turn it into 16-bit little-endian PCM.

#include "platform/sound/SoundFiles.h"

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace QV4 {

class Ogg {
 public:
  Ogg();
  ~Ogg();
  Ogg(const Ogg&) = delete;
  Ogg& operator=(const Ogg&) = delete;

  // Opens the named file through the package set (null: plain disk files).
  bool Open(const std::string& name, const PackageFileSystem* packages);
  // Opens an already opened byte source; it is owned from here on.
  bool Open(std::unique_ptr<SoundSource> source);
  // Closes the stream and its file.
  void Clear();

  bool IsOpen() const { return open_; }
  OggVorbis_File* File() { return &file_; }
  int Channels() const { return info_ ? info_->channels : 0; }
  uint32_t Rate() const { return info_ ? uint32_t(info_->rate) : 0; }

  // Moves to a sample position; false when vorbisfile refuses. Every seek decodes again from
  // the page before the target, so the looping fill counts them.
  bool SeekSample(int64_t sample);
  uint64_t SeekCount() const { return seeks_; }

 private:
  OggVorbis_File file_;
  vorbis_info* info_ = nullptr;
  bool open_ = false;
  uint64_t seeks_ = 0;
};

// Decodes up to n bytes into buffer and returns how many were delivered; the
// rest of the buffer is zeroed. A gap or decoding error skips what it lost and
// never rewinds over delivered audio; a run of errors ends the fill early.
uint32_t ReadOgg(Ogg& ogg, uint8_t* buffer, uint32_t n);

// Like ReadOgg but loops: once the stream position reaches loopEnd it jumps back
// by (loopEnd - loopStart); at the end of the data it restarts from the very
// beginning. Delivers n bytes unless the stream gives nothing even right after
// a restart (a stream with no audio) or keeps failing; then it returns what it
// delivered and zeroes the rest.
// Reads stop at the loop end, and a loop decoded whole within one fill is
// copied as often as it fits, so a fill seeks at most twice for its loops. A
// loop that ends where it starts (or before) is no loop: the stream loops
// whole. A loop of even one sample plays as named.
uint32_t ReadOggLooped(Ogg& ogg, uint8_t* buffer, uint32_t n, double loopStart, double loopEnd);

}  // namespace QV4

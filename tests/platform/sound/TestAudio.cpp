#include "TestAudio.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qvtest {

host::audio::WaveFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  host::audio::WaveFormat f;
  f.formatTag = 1;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = uint16_t(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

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
  PutU32(out, 0);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, o.formatBytes);
  PutFormat(out, f, o.formatBytes);
  if (o.listBeforeData) {
    PutTag(out, "LIST");
    PutU32(out, 4);
    PutTag(out, "INFO");
  }
  PutTag(out, "data");
  PutU32(out, o.dataLength < 0 ? uint32_t(samples.size()) : uint32_t(o.dataLength));
  out.insert(out.end(), samples.begin(), samples.end());
  const uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  return out;
}

std::vector<uint8_t> EncodeOgg(int channels, uint32_t rate, uint32_t frames, const Signal& signal) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, long(rate), 0.4f) != 0) throw std::runtime_error("vorbis_encode_init_vbr");
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);

  ogg_page og;
  auto put = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  while (ogg_stream_flush(&os, &og)) put(og);

  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put(og);
      }
    }
  };
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(1024, frames - done);
    float** buffer = vorbis_analysis_buffer(&vd, int(n));
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) buffer[c][i] = signal(done + i, c);
    vorbis_analysis_wrote(&vd, int(n));
    drain();
    done += n;
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) put(og);

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

namespace {

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t position = 0;
};

size_t MemRead(void* p, size_t size, size_t count, void* d) {
  auto* m = static_cast<Memory*>(d);
  const size_t n = std::min(size * count, m->bytes->size() - std::min(m->position, m->bytes->size()));
  std::memcpy(p, m->bytes->data() + m->position, n);
  m->position += n;
  return n / size;
}

int MemSeek(void* d, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(d);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->position) : int64_t(m->bytes->size());
  if (base + offset < 0) return -1;
  m->position = size_t(base + offset);
  return 0;
}

long MemTell(void* d) { return long(static_cast<Memory*>(d)->position); }

}  // namespace

std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& file, int* errors) {
  Memory m{&file};
  OggVorbis_File vf;
  const ov_callbacks cb{&MemRead, &MemSeek, nullptr, &MemTell};
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) throw std::runtime_error("ov_open_callbacks");
  std::vector<int16_t> out;
  char piece[4096];
  int section = 0;
  if (errors) *errors = 0;
  for (;;) {
    const long r = ov_read(&vf, piece, sizeof piece, 0, 2, 1, &section);
    if (r == 0) break;
    if (r < 0) {
      if (errors) ++*errors;
      continue;
    }
    const size_t at = out.size();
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

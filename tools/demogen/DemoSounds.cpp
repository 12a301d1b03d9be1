// The demo's sounds: sine partials under simple envelopes, written as RIFF
// WAVE, Ogg Vorbis and the loop-point file the stream player reads.
#include <algorithm>
#include <cmath>

#include "tools/demogen/DemoAssets.h"
#include "tools/demogen/VorbisWriter.h"
#include "tools/meshwriter/ByteWriter.h"

namespace QvDemo {

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

std::int16_t ToPcm(double v) { return std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

// A note from start to start + length (seconds): attack, hold, release, and
// silent outside, so notes that end inside the loop leave no step at its seam.
double Note(double t, double start, double length, double hz, double attack, double release) {
  const double u = t - start;
  if (u < 0 || u >= length) return 0;
  double env = 1.0;
  if (u < attack) env = u / attack;
  if (length - u < release) env = std::min(env, (length - u) / release);
  return env * std::sin(kTwoPi * hz * u);
}

using QV4::tools::ByteWriter;

// A RIFF chunk or form name: four characters, no terminator.
void Tag(ByteWriter& out, const char (&tag)[5]) { out.Raw(tag, 4); }

}  // namespace

std::vector<std::int16_t> SynthPickup() {
  const int frames = kSoundRate * 3 / 10;
  std::vector<std::int16_t> out(frames);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kSoundRate;
    double env = std::min(1.0, t / 0.005) * std::exp(-t / 0.08);
    env *= std::min(1.0, (frames - i) / (0.01 * kSoundRate));  // ends at zero
    out[i] = ToPcm(0.6 * env * std::sin(kTwoPi * kPickupHz * t));
  }
  return out;
}

std::vector<std::int16_t> SynthBgm() {
  // One bar of C major as the intro, then C, Am, F, G a bar each (120 bpm,
  // two seconds a bar): bass, a three-note pad and a rising arpeggio of
  // eighth notes an octave above the pad. Highest partial: G5, 784 Hz.
  struct Chord {
    double bass, pad[3];
  };
  const Chord chords[] = {{65.41, {261.63, 329.63, 392.00}},
                          {55.00, {220.00, 261.63, 329.63}},
                          {43.65, {174.61, 220.00, 261.63}},
                          {49.00, {196.00, 246.94, 293.66}}};
  const double bar = 2.0, eighth = 0.25;
  const std::uint32_t frames = kBgmLoopStart + kBgmLoopLength;
  std::vector<std::int16_t> out(std::size_t(frames) * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / kSoundRate;
    double left = 0, right = 0;
    if (i < kBgmLoopStart) {
      for (double hz : chords[0].pad) {
        const double v = 0.08 * (t / bar) * Note(t, 0, bar, hz, 0.05, 0.02);
        left += 0.6 * v, right += 0.4 * v;
      }
    } else {
      const double u = double(i - kBgmLoopStart) / kSoundRate;
      const int b = int(u / bar);
      const Chord& c = chords[b];
      const double start = b * bar;
      const double bass = 0.25 * Note(u, start, bar, c.bass, 0.01, 0.02);
      left += bass, right += bass;
      for (double hz : c.pad) {
        const double v = 0.08 * Note(u, start, bar, hz, 0.01, 0.02);
        left += 0.6 * v, right += 0.4 * v;
      }
      const int step = int((u - start) / eighth);
      const double arp = 0.12 * Note(u, start + step * eighth, eighth, 2 * c.pad[step % 3], 0.01, 0.08);
      left += 0.4 * arp, right += 0.6 * arp;
    }
    out[std::size_t(i) * 2] = ToPcm(left);
    out[std::size_t(i) * 2 + 1] = ToPcm(right);
  }
  return out;
}

std::vector<std::uint8_t> EncodeWave(const std::vector<std::int16_t>& samples, int channels, int rate) {
  const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
  ByteWriter out;
  Tag(out, "RIFF");
  out.U32(4 + 8 + 16 + 8 + dataBytes);
  Tag(out, "WAVE");
  Tag(out, "fmt ");
  out.U32(16);
  out.U16(1);  // PCM
  out.U16(std::uint16_t(channels));
  out.U32(std::uint32_t(rate));
  out.U32(std::uint32_t(rate * channels * 2));
  out.U16(std::uint16_t(channels * 2));
  out.U16(16);
  Tag(out, "data");
  out.U32(dataBytes);
  out.Raw(samples.data(), samples.size() * sizeof(std::int16_t));
  return out.Take();
}

std::vector<std::uint8_t> EncodeOggVorbis(const std::vector<std::int16_t>& interleaved, int channels, int rate) {
  return EncodeVorbis(
      channels, rate, interleaved.size() / std::size_t(channels),
      [&](std::size_t frame, int ch) { return interleaved[frame * channels + ch] / 32768.0f; },
      0x51564447,  // fixed serial: the same bytes every run
      "qv demo");
}

std::vector<std::uint8_t> EncodeLoopPoints(std::uint32_t startFrame, std::uint32_t lengthFrames) {
  // "cue " with one point: id, position, "data", chunk start, block start, sample offset.
  ByteWriter cue;
  Tag(cue, "cue ");
  cue.U32(4 + 24);
  cue.U32(1);
  cue.U32(1);
  cue.U32(startFrame);
  Tag(cue, "data");
  cue.U32(0);
  cue.U32(0);
  cue.U32(startFrame);
  // LIST "adtl" with one labelled region of that cue point: "ltxt", size,
  // cue id, sample length, purpose, country, language, dialect, code page.
  ByteWriter list;
  Tag(list, "LIST");
  list.U32(4 + 8 + 20);
  Tag(list, "adtl");
  Tag(list, "ltxt");
  list.U32(20);
  list.U32(1);
  list.U32(lengthFrames);
  Tag(list, "rgn ");
  list.Zeros(4 * 2);  // country, language, dialect, code page
  ByteWriter out;
  Tag(out, "RIFF");
  out.U32(std::uint32_t(4 + cue.Bytes().size() + list.Bytes().size()));
  Tag(out, "WAVE");
  out.Raw(cue.Bytes().data(), cue.Bytes().size());
  out.Raw(list.Bytes().data(), list.Bytes().size());
  return out.Take();
}

std::vector<AssetFile> MakeDemoAssets() {
  std::vector<AssetFile> files;
  files.push_back({"image/emblem.png", EncodePng(DrawEmblem())});
  files.push_back({"image/title_bg.png", EncodePng(DrawTitleBackground())});
  files.push_back({"image/character.png", EncodePng(DrawCharacterSheet())});
  files.push_back({"image/crystal.png", EncodePng(DrawCrystal())});
  files.push_back({"image/iso_tiles.png", EncodePng(DrawIsoTiles())});
  files.push_back({"sound/se/pickup.wav", EncodeWave(SynthPickup(), 1, kSoundRate)});
  files.push_back({"sound/bgm/title.ogg", EncodeOggVorbis(SynthBgm(), 2, kSoundRate)});
  files.push_back({"sound/bgm/title.sfl", EncodeLoopPoints(kBgmLoopStart, kBgmLoopLength)});
  return files;
}

}  // namespace QvDemo

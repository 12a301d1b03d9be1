// The demo's sounds: sine partials under simple envelopes, written as RIFF
// WAVE, Ogg Vorbis and the loop-point file the stream player reads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/demogen/DemoAssets.h"
#include "tools/demogen/VorbisWriter.h"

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

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
// Grown with resize, not insert: GCC 12 at -O3 reports a false overflow for an insert
// at the end of a vector that may be empty (GCC bug 106199).
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  out.resize(out.size() + 4);
  std::memcpy(out.data() + out.size() - 4, tag, 4);
}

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
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, 4 + 8 + 16 + 8 + dataBytes);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, 16);
  PutU16(out, 1);  // PCM
  PutU16(out, std::uint32_t(channels));
  PutU32(out, std::uint32_t(rate));
  PutU32(out, std::uint32_t(rate * channels * 2));
  PutU16(out, std::uint32_t(channels * 2));
  PutU16(out, 16);
  PutTag(out, "data");
  PutU32(out, dataBytes);
  for (std::int16_t s : samples) PutU16(out, std::uint16_t(s));
  return out;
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
  std::vector<std::uint8_t> cue;
  PutTag(cue, "cue ");
  PutU32(cue, 4 + 24);
  PutU32(cue, 1);
  PutU32(cue, 1);
  PutU32(cue, startFrame);
  PutTag(cue, "data");
  PutU32(cue, 0);
  PutU32(cue, 0);
  PutU32(cue, startFrame);
  // LIST "adtl" with one labelled region of that cue point: "ltxt", size,
  // cue id, sample length, purpose, country, language, dialect, code page.
  std::vector<std::uint8_t> list;
  PutTag(list, "LIST");
  PutU32(list, 4 + 8 + 20);
  PutTag(list, "adtl");
  PutTag(list, "ltxt");
  PutU32(list, 20);
  PutU32(list, 1);
  PutU32(list, lengthFrames);
  PutTag(list, "rgn ");
  PutU16(list, 0);
  PutU16(list, 0);
  PutU16(list, 0);
  PutU16(list, 0);
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, std::uint32_t(4 + cue.size() + list.size()));
  PutTag(out, "WAVE");
  out.insert(out.end(), cue.begin(), cue.end());
  out.insert(out.end(), list.begin(), list.end());
  return out;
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

// The demo's generated files: the same bytes in every run and process, and
// each one read back by the engine's own loaders as what was drawn or played.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image/PngDecoder.h"
#include "platform/sound/LoopPoints.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/SoundFiles.h"
#include "platform/sound/WaveFile.h"
#include "tools/demogen/DemoAssets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<QV4::SoundSource> Source(const Bytes& bytes) {
  return QV4::MakeMemorySoundSource(std::make_shared<const Bytes>(bytes));
}

const Bytes& Asset(const std::vector<QvDemo::AssetFile>& files, const std::string& name) {
  for (const auto& f : files)
    if (f.name == name) return f.bytes;
  ADD_FAILURE() << "no " << name;
  static const Bytes none;
  return none;
}

const std::vector<QvDemo::AssetFile>& Assets() {
  static const std::vector<QvDemo::AssetFile> files = QvDemo::MakeDemoAssets();
  return files;
}

// Amplitude (full scale 1) of the hz component of frames [at, at + n) of one
// channel. Plain, as a mixer-side detector measures it, or through a Hann
// window, whose side lobes fall fast enough that strong partials far away
// (the music's bass) do not leak into the reading.
double Goertzel(const std::vector<std::int16_t>& pcm, int channels, int channel, std::size_t at, std::size_t n,
                double hz, bool hann = false) {
  const double w = 2 * M_PI * hz / QvDemo::kSoundRate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, gain = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double win = hann ? 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)) : 1.0;
    gain += win;
    const double s0 = win * pcm[(at + i) * channels + channel] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / gain;
}

TEST(DemoGen, SameBytesInEveryRunAndProcess) {
  const auto again = QvDemo::MakeDemoAssets();
  ASSERT_EQ(again.size(), Assets().size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].name, Assets()[i].name);
    EXPECT_TRUE(again[i].bytes == Assets()[i].bytes) << again[i].name;
  }
  const auto root = std::filesystem::temp_directory_path() / ("qvdemogen-" + std::to_string(::getpid()));
  for (const char* run : {"a", "b"}) {
    const std::string command = std::string(QV_TEST_QVDEMOGEN) + " " + (root / run).string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  for (const auto& file : Assets()) {
    EXPECT_TRUE(ReadFile(root / "a" / file.name) == file.bytes) << file.name;
    EXPECT_TRUE(ReadFile(root / "b" / file.name) == file.bytes) << file.name;
  }
  std::filesystem::remove_all(root);
  EXPECT_NE(std::system((std::string(QV_TEST_QVDEMOGEN) + " 2>/dev/null").c_str()), 0);  // no folder: usage
}

// Each picture decodes through the texture loader's PNG path to exactly the
// drawn pixels, with the layout the takes and the map rely on.
TEST(DemoGen, PicturesLoadThroughTheEnginePngLoader) {
  struct Case {
    const char* name;
    QvDemo::Image image;
    int width, height;
  };
  const Case cases[] = {
      {"image/emblem.png", QvDemo::DrawEmblem(), QvDemo::kEmblemSize, QvDemo::kEmblemSize},
      {"image/title_bg.png", QvDemo::DrawTitleBackground(), QvDemo::kTitleWidth, QvDemo::kTitleHeight},
      {"image/character.png", QvDemo::DrawCharacterSheet(), QvDemo::kCharacterFrameWidth * QvDemo::kCharacterFrames,
       QvDemo::kCharacterFrameHeight * QvDemo::kCharacterDirections},
      {"image/crystal.png", QvDemo::DrawCrystal(), QvDemo::kCrystalFrameWidth * QvDemo::kCrystalFrames,
       QvDemo::kCrystalFrameHeight},
      {"image/iso_tiles.png", QvDemo::DrawIsoTiles(), QvDemo::kTileWidth * QvDemo::kIsoTileCount, QvDemo::kTileHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.image.width, c.width);
    ASSERT_EQ(c.image.height, c.height);
    QV4::ImageData decoded;
    ASSERT_TRUE(QV4::LoadPngImage(decoded, Asset(Assets(), c.name), nullptr));
    ASSERT_EQ(decoded.depth, 32);
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    int mismatches = 0;
    for (int y = 0; y < c.height; ++y) {
      const std::uint8_t* row = decoded.Row(y);
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* p = row + x * 4;
        const std::uint32_t argb = std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
        mismatches += argb != c.image.argb[std::size_t(y) * c.width + x];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  auto alpha = [](const QvDemo::Image& im, int x, int y) { return im.argb[std::size_t(y) * im.width + x] >> 24; };
  const QvDemo::Image& emblem = cases[0].image;
  EXPECT_EQ(alpha(emblem, 0, 0), 0u);
  EXPECT_EQ(alpha(emblem, 128, 128), 255u);
  for (std::uint32_t p : cases[1].image.argb) ASSERT_EQ(p >> 24, 255u);  // the title is opaque
  // Every character frame holds a figure, and walking frames differ from standing.
  const QvDemo::Image& sheet = cases[2].image;
  auto frame = [&](int col, int row) {
    std::vector<std::uint32_t> px;
    for (int y = 0; y < QvDemo::kCharacterFrameHeight; ++y)
      for (int x = 0; x < QvDemo::kCharacterFrameWidth; ++x)
        px.push_back(sheet.argb[std::size_t(row * QvDemo::kCharacterFrameHeight + y) * sheet.width +
                                col * QvDemo::kCharacterFrameWidth + x]);
    return px;
  };
  for (int row = 0; row < QvDemo::kCharacterDirections; ++row)
    for (int col = 0; col < QvDemo::kCharacterFrames; ++col) {
      int opaque = 0;
      for (std::uint32_t p : frame(col, row)) opaque += (p >> 24) == 255;
      EXPECT_GT(opaque, 200) << row << "," << col;
      if (col) {
        EXPECT_NE(frame(col, row), frame(0, row)) << row << "," << col;
      }
    }
  // Ground tiles are diamonds in the lower half; the wall rises to the top.
  const QvDemo::Image& tiles = cases[4].image;
  for (int t = 0; t < QvDemo::kIsoTileCount; ++t) {
    const int cx = t * QvDemo::kTileWidth + 32;
    EXPECT_EQ(alpha(tiles, cx, 48), 255u) << t;
    const unsigned above = t == QvDemo::kTileWall ? 255u : 0u;
    EXPECT_EQ(alpha(tiles, t * QvDemo::kTileWidth + 1, 31), above) << t;
    EXPECT_EQ(alpha(tiles, cx, 8), above) << t;
  }
}

TEST(DemoGen, PickupIsA1760HzWaveTheWaveLoaderReads) {
  QV4::WaveData wave;
  auto source = Source(Asset(Assets(), "sound/se/pickup.wav"));
  ASSERT_EQ(QV4::ReadRiffWave(*source, wave), QV4::WaveRead::Ok);
  EXPECT_EQ(wave.format.formatTag, 1);
  EXPECT_EQ(wave.format.channels, 1);
  EXPECT_EQ(wave.format.samplesPerSec, 44100u);
  EXPECT_EQ(wave.format.bitsPerSample, 16);
  const std::vector<std::int16_t> pcm = QvDemo::SynthPickup();
  ASSERT_EQ(wave.samples.size(), pcm.size() * 2);
  EXPECT_EQ(0, std::memcmp(wave.samples.data(), pcm.data(), wave.samples.size()));
  // One draw's worth of mixing (735 frames at 60 frames a second) right after the start.
  const double at1760 = Goertzel(pcm, 1, 0, 0, 735, QvDemo::kPickupHz);
  EXPECT_GT(at1760, 0.3);
  EXPECT_LT(Goertzel(pcm, 1, 0, 0, 735, 1000.0), at1760 / 20);
  EXPECT_EQ(pcm.back(), 0);
}

// The music decodes through the stream's Ogg reader, is loud enough to hear,
// holds next to nothing near the pickup tone in any draw's window, loops at
// the points its .sfl gives, and has no step at the seam.
TEST(DemoGen, MusicIsAnOggStreamWithLoopPointsAndNoPickupTone) {
  QV4::Ogg ogg;
  ASSERT_TRUE(ogg.Open(Source(Asset(Assets(), "sound/bgm/title.ogg"))));
  ASSERT_EQ(ogg.Channels(), 2);
  ASSERT_EQ(ogg.Rate(), 44100u);
  const std::uint32_t frames = QvDemo::kBgmLoopStart + QvDemo::kBgmLoopLength;
  std::vector<std::int16_t> pcm(std::size_t(frames) * 2 + 4096);
  const std::uint32_t got =
      QV4::ReadOgg(ogg, reinterpret_cast<std::uint8_t*>(pcm.data()), std::uint32_t(pcm.size() * 2));
  ASSERT_EQ(got, frames * 4);
  pcm.resize(std::size_t(frames) * 2);
  double plain = 0, windowed = 0, quietest = 1;
  for (std::size_t at = QvDemo::kBgmLoopStart; at + 735 <= frames; at += 735) {
    double energy = 0;
    for (std::size_t i = at * 2; i < (at + 735) * 2; ++i) energy += double(pcm[i]) * pcm[i];
    quietest = std::min(quietest, std::sqrt(energy / (735 * 2)) / 32768.0);
    for (int ch = 0; ch < 2; ++ch) {
      plain = std::max(plain, Goertzel(pcm, 2, ch, at, 735, QvDemo::kPickupHz));
      windowed = std::max(windowed, Goertzel(pcm, 2, ch, at, 735, QvDemo::kPickupHz, true));
    }
  }
  EXPECT_GT(quietest, 0.05);
  EXPECT_LT(windowed, 0.0005);
  // What a plain detector sees is leakage from the low partials: a
  // hundredth of the pickup's reading, so the pickup stands out at once.
  const double pickup = Goertzel(QvDemo::SynthPickup(), 1, 0, 0, 735, QvDemo::kPickupHz);
  EXPECT_LT(plain, pickup / 50);

  const QV4::LoopPoints loop = QV4::ParseLoopPoints(Asset(Assets(), "sound/bgm/title.sfl"), 44100);
  EXPECT_DOUBLE_EQ(loop.start, 2.0);
  EXPECT_DOUBLE_EQ(loop.end, 10.0);
  const std::vector<std::int16_t> synth = QvDemo::SynthBgm();
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(synth[std::size_t(QvDemo::kBgmLoopStart) * 2 + ch], 0);
    EXPECT_LT(std::abs(synth[std::size_t(frames - 1) * 2 + ch]), 200);
  }
}

}  // namespace

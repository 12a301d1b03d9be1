/*
 * Tests the sound layer end to end. It covers volume clamping, attenuation and group propagation,
 * wave and Ogg loading into buffers, Ogg fills with decode errors and loops, loop-point files, the
 * system output device and loading from a package set. Most tests serve files from
 * MemorySoundFiles through the global opener set by SetSoundSourceOpener, and create buffers on a
 * manually driven audio device. Each load checked here returns a non-null holder, and a failure
 * shows as an empty buffer inside it, tested with *holder.
 */
#include "TestAudio.h"
#include "tests/platform/files/FilesTestSupport.h"

#include "platform/sound/LoopPoints.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "platform/sound/WaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace QV4;
using namespace qvtest;

namespace {

class SoundFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The opener is global, so TearDown restores the empty one to keep these in-memory files from
    // reaching other tests.
    SetSoundSourceOpener(files.Opener());
    // A manually driven device at 48000 Hz backs every buffer in these tests.
    device = host::audio::Device::CreateManual(48000, 256);
    sound = std::make_shared<Sound>();
    ASSERT_TRUE(sound->InitializeWithDevice(device));
  }
  void TearDown() override { SetSoundSourceOpener({}); }

  SoundBufferRef Load(const std::string& name) {
    SoundBufferRef out;
    sound->Load(out, name, nullptr);
    return out;
  }

  MemorySoundFiles files;
  std::shared_ptr<host::audio::Device> device;
  std::shared_ptr<Sound> sound;
};

std::vector<uint8_t> Bytes(const SoundBufferRef& holder) {
  void* p;
  uint32_t n;
  // Locks from offset 0 and requires status Ok. The locked bytes are copied out and unlocked
  // before the copy is returned.
  EXPECT_EQ((*holder)->Lock(0, 0, &p, &n, nullptr, nullptr, true), host::audio::Status::Ok);
  std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  (*holder)->Unlock(p, 0, nullptr, 0);
  return out;
}

std::vector<uint8_t> Sequence(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  // Byte i is i*31+seed truncated to 8 bits. For example, i 9 with seed 0 gives 279, stored as 23.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed);
  return v;
}

std::vector<uint8_t> AsBytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> out(s.size() * 2);
  // Copies the samples in host byte order. The copy is skipped for an empty vector, whose data
  // pointer may be null.
  if (!s.empty()) std::memcpy(out.data(), s.data(), out.size());
  return out;
}

}  // namespace

TEST(Volume, ClampingAndAttenuationFormula) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Clamp {
    float in, out;
  } clamps[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {nan, 1.0f},  {inf, 1.0f},
                {-inf, 0.0f}, {0.3f, 0.3f},  {1.0f, 1.0f}, {0.0f, 0.0f}};
  // NaN and +infinity clamp to 1, -infinity and negatives clamp to 0, and in-range values pass
  // through.
  for (const auto& c : clamps) EXPECT_EQ(ClampVolume(c.in), c.out) << c.in;

  struct Level {
    float v;
    int32_t mB;
  } levels[] = {{1.0f, 0},        {0.5f, -1000},    {0.25f, -2000}, {0.1f, -3322},
                {0.0021f, -8895}, {0.002f, -10000}, {0.0f, -10000}, {1e-30f, -10000}};
  // The expected attenuation is 1000 * log2(v), rounded. 0.1 gives -3321.9, so -3322, and 0.0021
  // gives -8895. 0.002, 0 and 1e-30 all give the floor of -10000.
  for (const auto& l : levels) EXPECT_EQ(VolumeToAttenuation(l.v), l.mB) << l.v;
}

TEST_F(SoundFiles, PlayerVolumeIsOwnTimesMasterClampedOnTheBuffer) {
  files.Add("se.wav", MakeQvwa(PcmFormat(1, 8000, 8), Sequence(100, 0)));
  auto player = std::make_shared<SoundPlayer>();
  ASSERT_TRUE(player->Open(sound, "se.wav", nullptr));
  // Out-of-range volumes clamp before they reach the buffer. 1.5 becomes 1 with attenuation 0, and
  // -0.2 becomes 0 with attenuation -10000.
  player->SetVolume(1.5f);
  EXPECT_EQ(player->GetVolume(), 1.0f);
  EXPECT_EQ((*player->GetBuffer())->GetVolume(), 0);
  player->SetVolume(-0.2f);
  EXPECT_EQ(player->GetVolume(), 0.0f);
  EXPECT_EQ((*player->GetBuffer())->GetVolume(), -10000);

  player->SetVolume(1.0f);
  VolumeController group;
  group.SetVolume(0.5f);
  // Joining a group at 0.5 multiplies the player's own 1.0 by it, so the player reads 0.5 and its
  // buffer reads -1000.
  ASSERT_TRUE(group.Add(player));
  EXPECT_EQ(player->GetVolume(), 0.5f);
  EXPECT_EQ((*player->GetBuffer())->GetVolume(), -1000);

  // A reopened sound gets the player's volume at once.
  ASSERT_TRUE(player->Open(sound, "se.wav", nullptr));
  EXPECT_EQ((*player->GetBuffer())->GetVolume(), -1000);
}

TEST(VolumeGroups, PushToLiveMembersAndDropExpiredOnes) {
  VolumeController group;
  auto a = std::make_shared<SoundPlayer>();
  auto b = std::make_shared<SoundPlayer>();
  group.Add(a);
  group.Add(b);
  // b is destroyed while it is still in the group. SetVolume runs after that, and only the live
  // member a is checked.
  b.reset();
  group.SetVolume(0.4f);
  EXPECT_FLOAT_EQ(a->GetVolume(), 0.4f);

  // Nested: the inner group passes own x master on.
  auto outer = std::make_shared<VolumeController>();
  auto inner = std::make_shared<VolumeController>();
  auto c = std::make_shared<SoundPlayer>();
  outer->SetVolume(0.5f);
  inner->SetVolume(0.5f);
  inner->Add(c);
  outer->Add(inner);
  // Adding inner under outer applies at once. inner reads 0.5 x 0.5 = 0.25 and passes 0.25 to c,
  // and raising outer to 1.0 gives c 0.5.
  EXPECT_FLOAT_EQ(inner->GetVolume(), 0.25f);
  EXPECT_FLOAT_EQ(c->GetVolume(), 0.25f);
  outer->SetVolume(1.0f);
  EXPECT_FLOAT_EQ(c->GetVolume(), 0.5f);
}

TEST(VolumeGroups, RefuseSelfAndCycles) {
  auto a = std::make_shared<VolumeController>();
  auto b = std::make_shared<VolumeController>();
  auto c = std::make_shared<VolumeController>();
  // Adding a group to itself, closing a loop from c or b back to a, and adding null are all
  // refused. Only the chain a, b, c is accepted.
  EXPECT_FALSE(a->Add(a));
  EXPECT_TRUE(a->Add(b));
  EXPECT_TRUE(b->Add(c));
  EXPECT_FALSE(c->Add(a));
  EXPECT_FALSE(b->Add(a));
  EXPECT_FALSE(a->Add(nullptr));
  a->SetVolume(0.5f);  // would never end on a cycle
  EXPECT_FLOAT_EQ(c->GetVolume(), 0.5f);
}

TEST_F(SoundFiles, WaveFilesLoadStrictlyOrGiveTheEmptyHolder) {
  const auto stereo = PcmFormat(2, 44100, 16);
  const auto samples = Sequence(400, 7);
  auto floatFormat = PcmFormat(1, 44100, 16);
  // Format tag 3 is IEEE float in the wave format, and the loader refuses it.
  floatFormat.formatTag = 3;
  std::vector<uint8_t> qvwaLong = MakeQvwa(PcmFormat(1, 8000, 8), Sequence(100, 0));
  // Dropping the last byte leaves the header's length one byte longer than the data.
  qvwaLong.resize(qvwaLong.size() - 1);
  std::vector<uint8_t> qvwaRiff = {'Q', 'V', 'W', 'A'};
  const auto riff = MakeRiff(stereo, samples);
  // The QVWA magic is followed by the first 20 bytes of a RIFF file.
  qvwaRiff.insert(qvwaRiff.end(), riff.begin(), riff.begin() + 20);
  std::vector<uint8_t> hugeFormat = riff;
  // Bytes 16 to 19 of a RIFF file hold the fmt chunk length, which is made huge here.
  hugeFormat[16] = 0x00;
  hugeFormat[17] = hugeFormat[18] = hugeFormat[19] = 0xFF;

  // Loading is strict. A LIST chunk before the data, a zero or overlong data length, a float
  // format or a huge format chunk all give the empty holder, while fmt chunks of 16, 18 or 40
  // bytes load.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t size;  // 0: the empty holder
  } cases[] = {
      {"qvwa 8-bit", MakeQvwa(PcmFormat(1, 8000, 8), Sequence(100, 0)), 100},
      {"riff fmt 16", MakeRiff(stereo, samples), 400},
      {"riff fmt 18", MakeRiff(stereo, samples, {.formatBytes = 18}), 400},
      {"riff fmt 40", MakeRiff(stereo, samples, {.formatBytes = 40}), 400},
      {"riff with LIST", MakeRiff(stereo, samples, {.listBeforeData = true}), 0},
      {"riff data 0", MakeRiff(stereo, samples, {.dataLength = 0}), 0},
      {"riff data too long", MakeRiff(stereo, samples, {.dataLength = 401}), 0},
      {"riff float", MakeRiff(floatFormat, samples), 0},
      {"riff fmt huge", hugeFormat, 0},
      {"qvwa length too long", qvwaLong, 0},
      {"qvwa without data", MakeQvwa(PcmFormat(1, 8000, 8), {}), 0},
      {"qvwa magic then riff", qvwaRiff, 0},
      {"garbage", Sequence(300, 3), 0},
      {"empty", {}, 0},
  };
  // All files are added before any load, so each name is looked up in a set that holds every case.
  for (auto& c : cases) files.Add(c.name, c.file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundBufferRef holder = Load(c.name);
    ASSERT_NE(holder, nullptr);
    if (c.size == 0) {
      EXPECT_FALSE(*holder);
      continue;
    }
    ASSERT_TRUE(*holder);
    EXPECT_EQ((*holder)->Size(), c.size);
  }
  // A missing name also gives an empty buffer in a holder that can be dereferenced.
  EXPECT_FALSE(*Load("missing.wav"));

  // The samples arrive as written.
  EXPECT_EQ(Bytes(Load("riff fmt 18")), samples);
  EXPECT_EQ(Bytes(Load("qvwa 8-bit")), Sequence(100, 0));
}

TEST_F(SoundFiles, OggLoadsWholeIntoAPcmBufferOfItsLength) {
  struct Case {
    int channels;
    uint32_t rate, frames;
  } cases[] = {{2, 44100, 66150}, {1, 22050, 1001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.frames);
    // Sizes are 2 bytes per sample per channel, so 2 channels of 66150 frames give 264600 bytes.
    const auto file = EncodeOgg(c.channels, c.rate, c.frames, Tone(440, 0.5, c.rate));
    files.Add("tone.ogg", file);
    const SoundBufferRef holder = Load("tone.ogg");
    ASSERT_TRUE(*holder);
    EXPECT_EQ((*holder)->Size(), 2u * c.channels * c.frames);
    EXPECT_EQ((*holder)->Format().samplesPerSec, c.rate);
    EXPECT_EQ((*holder)->Format().channels, c.channels);
    EXPECT_EQ(Bytes(holder), AsBytes(DecodeOgg(file)));
  }
}

TEST(SoundWithoutDevice, EveryRequestGivesTheEmptyHolder) {
  Sound never;
  Sound failed;
  // Initialising with a null device fails. Both this Sound and one never initialised answer every
  // Load and CreateBuffer with the empty holder.
  EXPECT_FALSE(failed.InitializeWithDevice(std::shared_ptr<host::audio::Device>()));
  for (Sound* s : {&never, &failed}) {
    SoundBufferRef out;
    s->Load(out, "anything.wav", nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(*out);
    s->CreateBuffer(out, 0x20000, 44100, 2);
    EXPECT_FALSE(*out);
  }
  auto failedShared = std::make_shared<Sound>();
  failedShared->InitializeWithDevice(std::shared_ptr<host::audio::Device>());
  SoundPlayer player;
  EXPECT_FALSE(player.Open(failedShared, "anything.wav", nullptr));
  // These calls run on a player and a stream that failed to open, with no buffer behind them. The
  // test only requires that they return.
  player.Stop();
  player.SetPos(4);
  player.SetVolume(0.5f);
  StreamingSoundPlayer stream;
  EXPECT_FALSE(stream.Open("anything.ogg", failedShared, true));
  stream.Play();
}

TEST(OggFill, DecodingErrorsNeverOverwriteDeliveredAudio) {
  // Deterministic linear congruential noise in [-0.5, 0.5), so every run encodes the same file.
  auto noise = [](uint32_t f, int) { return float(((f * 1103515245u + 12345u) >> 16) % 2000) / 2000.0f - 0.5f; };
  auto file = EncodeOgg(1, 22050, 66150, noise);
  // Break the body of a page in the middle: its checksum fails and the page is lost.
  std::vector<size_t> pages;
  // Pages are found by their OggS capture pattern, with room for a full 27-byte header after i.
  for (size_t i = 0; i + 27 < file.size(); ++i)
    if (std::memcmp(&file[i], "OggS", 4) == 0) pages.push_back(i);
  ASSERT_GE(pages.size(), 5u);
  const size_t page = pages[pages.size() / 2];
  // Byte 26 of an Ogg page header is its segment count, so the body starts 27 plus that many bytes
  // in. A byte 5 into the body of the middle page is flipped.
  file[page + 27 + file[page + 26] + 5] ^= 0xFF;
  int errors = 0;
  const auto delivered = AsBytes(DecodeOgg(file, &errors));
  ASSERT_GT(errors, 0) << "the fixture must make the decoder report a gap";
  ASSERT_GT(delivered.size(), 40000u);

  Ogg ogg;
  ASSERT_TRUE(ogg.Open(MakeMemorySoundSource(std::make_shared<std::vector<uint8_t>>(file))));
  // The buffer is 1000 bytes larger than the decoded data and prefilled with 0xEE, so both the
  // returned count and the zeroing of the remainder can be seen.
  std::vector<uint8_t> out(delivered.size() + 1000, 0xEE);
  EXPECT_EQ(ReadOgg(ogg, out.data(), uint32_t(out.size())), delivered.size());
  EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + long(delivered.size()), out.end(), [](uint8_t b) { return b == 0; }))
      << "the rest is zeroed";
}

TEST(OggFill, LoopingRestartsAtTheBeginningWhenTheLoopEndIsPastTheData) {
  const auto file = EncodeOgg(1, 22050, 3000, Tone(300, 0.5, 22050));
  const auto once = AsBytes(DecodeOgg(file));
  Ogg ogg;
  ASSERT_TRUE(ogg.Open(MakeMemorySoundSource(std::make_shared<std::vector<uint8_t>>(file))));
  std::vector<uint8_t> out(once.size() * 2 + 100);
  // A loop end of 1e9 seconds lies past the data, so the fill wraps to the start. Output byte i
  // equals byte i % size of one decode, over two passes plus 100 bytes.
  EXPECT_EQ(ReadOggLooped(ogg, out.data(), uint32_t(out.size()), 0.0, 1e9), out.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], once[i % once.size()]) << i;
}

// A loop plays exactly the samples it names, however short (far less than one 4096-byte
// decode request here), also right before the end of the data, and copying whole loops keeps
// the seeks per fill bounded.
TEST(OggFill, LoopsAreWholeAndShortOnesCostNoSeekPerPiece) {
  const uint32_t rate = 22050;
  const auto file = EncodeOgg(1, rate, rate, Tone(440, 0.5, rate));
  const auto ref = DecodeOgg(file);
  ASSERT_EQ(ref.size(), size_t(rate));
  // Each fill is 32768 bytes, or 16384 samples. Eight fills run far past the 22050-sample stream,
  // so every case loops many times.
  struct Case {
    const char* what;
    int64_t start, end;          // as given, in samples
    int64_t loopStart, loopEnd;  // as played; loopEnd 0: the whole stream loops
  } cases[] = {
      {"a loop", 5000, 8000, 5000, 8000},
      {"one sample", 8000, 8001, 8000, 8001},
      {"a sustain of 100 samples", 8000, 8100, 8000, 8100},
      {"a short loop ending 10 samples before the data", 22000, 22040, 22000, 22040},
      {"a short loop ending with the data", 22000, 22050, 22000, 22050},
      {"length 0: no loop", 8000, 8000, 0, 0},
      {"end before start: no loop", 8000, 7000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ogg ogg;
    ASSERT_TRUE(ogg.Open(MakeMemorySoundSource(std::make_shared<std::vector<uint8_t>>(file))));
    std::vector<int16_t> played;
    for (int fill = 0; fill < 8; ++fill) {
      std::vector<uint8_t> out(32768);
      const uint64_t seeks = ogg.SeekCount();
      ASSERT_EQ(ReadOggLooped(ogg, out.data(), uint32_t(out.size()), double(c.start) / rate, double(c.end) / rate),
                out.size());
      // At most two seeks are allowed per fill, whatever the loop length, so a one-sample loop
      // cannot cost a seek for each piece.
      EXPECT_LE(ogg.SeekCount() - seeks, 2u) << "fill " << fill;
      // Samples are rebuilt little-endian from each pair of bytes.
      for (size_t i = 0; i < out.size(); i += 2) played.push_back(int16_t(out[i] | out[i + 1] << 8));
    }
    for (size_t k = 0; k < played.size(); ++k) {
      const int64_t at = int64_t(k);
      // The source index runs straight through until loopEnd and then wraps within [loopStart,
      // loopEnd). For 5000 to 8000, sample 8000 maps to 5000 and 11001 maps to 5001. With no loop
      // the whole 22050 samples repeat, so sample 22050 maps to 0.
      const int64_t source = c.loopEnd == 0   ? at % int64_t(ref.size())
                             : at < c.loopEnd ? at
                                              : c.loopStart + (at - c.loopEnd) % (c.loopEnd - c.loopStart);
      ASSERT_EQ(played[k], ref[size_t(source)]) << "sample " << k;
    }
  }
}

TEST(OggFill, LoopingAStreamWithoutAudioEndsInsteadOfSpinning) {
  const auto file = EncodeOgg(1, 22050, 0, Tone(300, 0.5, 22050));
  Ogg ogg;
  if (!ogg.Open(MakeMemorySoundSource(std::make_shared<std::vector<uint8_t>>(file))))
    GTEST_SKIP() << "vorbisfile refuses a stream without audio";
  std::vector<uint8_t> out(8192, 0xEE);
  // When the decoder accepts a stream with no audio, a looped fill returns 0 and zeroes the buffer
  // instead of retrying forever.
  EXPECT_EQ(ReadOggLooped(ogg, out.data(), uint32_t(out.size()), 0.0, 1e9), 0u);
  EXPECT_EQ(out[100], 0);
}

TEST(LoopPointFiles, LastTagOfEachKindWinsAndBothAreNeeded) {
  // Each record is a 16-byte zero-padded tag, a 4-byte value and 8 zero bytes, 28 bytes in all.
  // cutAtEnd trims bytes off the final record.
  auto tagged = [](std::vector<std::pair<const char*, uint32_t>> tags, size_t cutAtEnd = 0) {
    std::vector<uint8_t> f;
    for (auto& [tag, value] : tags) {
      f.insert(f.end(), tag, tag + std::strlen(tag));
      f.resize(f.size() + 16 - std::strlen(tag), 0);
      PutU32(f, value);
      f.resize(f.size() + 8, 0);
    }
    f.resize(f.size() - cutAtEnd);
    return f;
  };
  const double max = std::numeric_limits<double>::max();
  // At 44100 Hz, cue is the start and adtl the length, both in samples, so 44100 and 88200 give
  // start 1.0 and end 1.0 + 2.0 = 3.0. A missing tag or a zero start gives 0 and the largest
  // double. Cutting 9 bytes removes the last record's padding and one byte of its value, so the
  // earlier 22050 stands.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    double start, end;
  } cases[] = {
      {"both", tagged({{"cue ", 44100}, {"adtl", 88200}}), 1.0, 3.0},
      {"cue only", tagged({{"cue ", 44100}}), 0.0, max},
      {"adtl only", tagged({{"adtl", 44100}}), 0.0, max},
      {"zero start", tagged({{"cue ", 0}, {"adtl", 44100}}), 0.0, max},
      {"last wins", tagged({{"cue ", 1}, {"adtl", 2}, {"cue ", 22050}, {"adtl", 22050}}), 0.5, 1.0},
      {"value past the end ignored", tagged({{"cue ", 22050}, {"adtl", 22050}, {"adtl", 44100}}, 9), 0.5, 1.0},
      {"empty", {}, 0.0, max},
  };
  for (const auto& c : cases) {
    const LoopPoints p = ParseLoopPoints(c.file, 44100);
    EXPECT_EQ(p.start, c.start) << c.what;
    EXPECT_EQ(p.end, c.end) << c.what;
  }

  struct Name {
    const char* stream;
    const char* loop;
  } names[] = {{"data/bgm/title.ogg", "data/bgm/title.sfl"},
               {"data/bgm.v2/title", "data/bgm.v2/title.sfl"},
               {"data\\se\\a.b.ogg", "data\\se\\a.b.sfl"},
               {"plain", "plain.sfl"}};
  // Only the extension of the last path component is replaced with .sfl, with either separator. A
  // last component without one, like title under bgm.v2, gets .sfl appended.
  for (const auto& n : names) EXPECT_EQ(LoopPointFileName(n.stream), n.loop);
}

TEST(SoundSystemOutput, PlaysThroughTheSystemDeviceOrRunsSilentWithoutOne) {
  MemorySoundFiles files;
  files.Add("se.wav", MakeQvwa(PcmFormat(1, 8000, 8), Sequence(800, 0)));
  SetSoundSourceOpener(files.Opener());

  // SDL's dummy driver provides a system device without sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto sound = std::make_shared<Sound>();
  ASSERT_TRUE(sound->Initialize(nullptr));
  SoundPlayer player;
  ASSERT_TRUE(player.Open(sound, "se.wav", nullptr));
  player.PlayBuffer(false);
  sound->Release();
  // Releasing the sound system leaves the player's buffer in place.
  EXPECT_TRUE(player.HasBuffer()) << "buffers outlive the sound system";
  player.Reset();

  // An unknown driver makes Initialize fail, and opening a sound on that Sound fails as well.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto silent = std::make_shared<Sound>();
  EXPECT_FALSE(silent->Initialize(nullptr));
  EXPECT_FALSE(player.Open(silent, "se.wav", nullptr));
  SetSoundSourceOpener({});
}

TEST(SoundFromPackages, LoadsAndStreamsEntriesOfThePackageSet) {
  QV4::test::TempDir dir;
  const auto samples = Sequence(400, 9);
  const auto ogg = EncodeOgg(1, 22050, 4000, Tone(440, 0.5, 22050));
  PackageWriter writer;
  writer.AddFile("data/sound/se.wav", MakeRiff(PcmFormat(2, 44100, 16), samples));
  writer.AddFile("data/sound/bgm.ogg", ogg);
  const std::string path = dir / "p.dat";
  QV4::test::WritePackage(path, writer);
  PackageFileSystem set;
  // The package is verified with the test key pair's public key, and LastError explains any
  // failure.
  ASSERT_TRUE(set.Load(path, &QV4::test::Keys().publicKey)) << set.LastError();

  auto device = host::audio::Device::CreateManual(48000, 256);
  auto sound = std::make_shared<Sound>();
  ASSERT_TRUE(sound->InitializeWithDevice(device));
  SoundBufferRef wave;
  // Lookup ignores case and accepts backslashes, so this finds data/sound/se.wav.
  sound->Load(wave, "DATA\\Sound\\SE.wav", &set);
  ASSERT_TRUE(*wave);
  EXPECT_EQ(Bytes(wave), samples);

  // Ogg decoding seeks within the entry, not within the package file.
  SoundBufferRef music;
  sound->Load(music, "data/sound/bgm.ogg", &set);
  ASSERT_TRUE(*music);
  EXPECT_EQ(Bytes(music), AsBytes(DecodeOgg(ogg)));

  SoundBufferRef missing;
  sound->Load(missing, "data/sound/none.wav", &set);
  // A name that is not in the set gives the empty holder.
  EXPECT_FALSE(*missing);
}

/*
 * Tests the host audio layer: buffer validation, volume in millibels, two-region locking, cursor
 * movement for one-shot and looping play, resampling and summing in the mixer, and the shared
 * system device. Most tests use a manual device and call Mix(n) themselves. Mix(n) returns n
 * frames as interleaved stereo floats, so after each call the test can check samples and byte
 * cursors exactly. Buffers are filled through Lock and Unlock before Play.
 */
#include "platform/host/audio/AudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace host::audio;

namespace {

// A mono 16-bit buffer holding the given samples.
std::shared_ptr<Buffer> MonoBuffer(Device& device, const std::vector<int16_t>& samples, uint32_t rate) {
  auto b = device.CreateBuffer(uint32_t(samples.size() * 2), PcmFormat(1, rate, 16));
  void* p1;
  uint32_t n1;
  // Passing true as the last argument locks the whole buffer even with a zero size, so n1 comes
  // back as the full byte count and no second region is asked for.
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, true), Status::Ok);
  std::memcpy(p1, samples.data(), n1);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), Status::Ok);
  return b;
}

// Each frame gets a distinct value so a wrong read position shows: for n = 1000 they run from
// -3000 to 3993, within int16, and i = 299 gives -907.
std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(i * 7 - 3000);
  return v;
}

// Both cursors are byte offsets into the buffer's data.
std::pair<uint32_t, uint32_t> Cursors(const Buffer& b) {
  uint32_t play = 0, write = 0;
  b.GetCurrentPosition(&play, &write);
  return {play, write};
}

}  // namespace

TEST(AudioBuffer, CreationIsValidatedBySizeAndFormat) {
  WaveFormat badAlign = PcmFormat(2, 44100, 16);
  // A stereo 16-bit frame needs blockAlign 4 (2 channels of 2 bytes), so 2 must be refused.
  badAlign.blockAlign = 2;
  WaveFormat floatTag = PcmFormat(1, 44100, 16);
  floatTag.formatTag = 3;
  struct Case {
    const char* what;
    uint32_t bytes;
    WaveFormat format;
    Status expected;
  } cases[] = {
      {"16-bit stereo", 0x20000, PcmFormat(2, 44100, 16), Status::Ok},
      {"8-bit mono", 4, PcmFormat(1, 8000, 8), Status::Ok},
      {"largest", kMaxBufferBytes, PcmFormat(1, 8000, 8), Status::Ok},
      {"too small", 3, PcmFormat(1, 8000, 8), Status::InvalidParam},
      {"too large", kMaxBufferBytes + 1, PcmFormat(1, 8000, 8), Status::InvalidParam},
      {"not PCM", 64, floatTag, Status::BadFormat},
      {"no channels", 64, PcmFormat(0, 44100, 16), Status::BadFormat},
      {"six channels", 64, PcmFormat(6, 44100, 16), Status::BadFormat},
      {"24-bit", 64, PcmFormat(1, 44100, 24), Status::BadFormat},
      {"block align", 64, badAlign, Status::BadFormat},
      {"rate too low", 64, PcmFormat(1, 99, 16), Status::BadFormat},
      {"rate too high", 64, PcmFormat(1, 200001, 16), Status::BadFormat},
  };
  // Size errors give InvalidParam and format errors give BadFormat; both sides of each size limit
  // (3/4 and kMaxBufferBytes/+1) are checked.
  for (const auto& c : cases) EXPECT_EQ(ValidateBuffer(c.bytes, c.format), c.expected) << c.what;

  auto device = Device::CreateManual(48000, 256);
  Status status;
  // CreateBuffer reports the same validation through its status out-parameter and returns null.
  EXPECT_EQ(device->CreateBuffer(64, floatTag, &status), nullptr);
  EXPECT_EQ(status, Status::BadFormat);
}

TEST(AudioBuffer, VolumeIsHundredthsOfADecibel) {
  // Gain is 10^(mB/2000): -1000 gives 10^-0.5 ≈ 0.316, -2000 gives 0.1, and -10000 is forced to
  // exactly 0 instead of 10^-5.
  struct Case {
    int32_t mB;
    float gain;
  } cases[] = {{0, 1.0f},       {-1000, 0.31622777f},    {-2000, 0.1f},
               {-6000, 0.001f}, {-9999, 1.0011513e-05f}, {-10000, 0.0f}};
  auto device = Device::CreateManual(48000, 256);
  // Every sample is 16384, half of full scale, so each mixed sample should be 0.5 × gain.
  auto b = MonoBuffer(*device, std::vector<int16_t>(64, 16384), 48000);
  b->Play(true);
  for (const auto& c : cases) {
    EXPECT_NEAR(GainOfMillibels(c.mB), c.gain, c.gain * 1e-5f) << c.mB;
    ASSERT_EQ(b->SetVolume(c.mB), Status::Ok);
    EXPECT_EQ(b->GetVolume(), c.mB);
    const auto out = device->Mix(4);
    EXPECT_NEAR(out[0], 0.5f * c.gain, 1e-7f) << c.mB;
  }
  EXPECT_EQ(device->Mix(1)[0], 0.0f) << "-10000 is exact silence";
  // Only -10000..0 is accepted; a refused value keeps the last good volume, here the -10000 left
  // by the loop.
  EXPECT_EQ(b->SetVolume(1), Status::InvalidParam);
  EXPECT_EQ(b->SetVolume(-10001), Status::InvalidParam);
  EXPECT_EQ(b->GetVolume(), -10000);
}

TEST(AudioBuffer, LockWrapsIntoASecondRegionAndUnlockPublishes) {
  auto device = Device::CreateManual(8000, 16);
  auto b = device->CreateBuffer(16, PcmFormat(1, 8000, 16));  // eight frames
  void *p1, *p2;
  uint32_t n1, n2;
  // Locking 8 bytes at 12 on a 16-byte buffer runs past the end, so it splits into bytes 12..15
  // and a wrapped region at 0..3.
  ASSERT_EQ(b->Lock(12, 8, &p1, &n1, &p2, &n2), Status::Ok);
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 4u);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2), Status::InvalidCall) << "one lock at a time";
  const int16_t tail[2] = {1000, 2000}, head[2] = {3000, 4000};
  std::memcpy(p1, tail, 4);
  std::memcpy(p2, head, 4);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), Status::Ok);
  // Unlock without a matching Lock is refused.
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), Status::InvalidCall);

  b->Play(true);
  const auto out = device->Mix(8);
  const float expected[8] = {3000, 4000, 0, 0, 0, 0, 1000, 2000};
  // Frame i's left sample is out[2*i]; scaling by 32768 recovers the int16 value, and the
  // untouched middle frames mix as 0.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[2 * i] * 32768.0f, expected[i]) << i;

  // An offset equal to the size, a size past the end and a zero size without the whole-buffer flag
  // are all refused.
  EXPECT_EQ(b->Lock(16, 4, &p1, &n1, &p2, &n2), Status::InvalidParam);
  EXPECT_EQ(b->Lock(0, 17, &p1, &n1, &p2, &n2), Status::InvalidParam);
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2), Status::InvalidParam);
}

TEST(AudioBuffer, OneShotPlayMovesTheCursorsAndStopsAtTheEnd) {
  auto device = Device::CreateManual(48000, 256);
  const auto data = Ramp(1000);
  auto b = MonoBuffer(*device, data, 48000);
  // While playing, write leads play by 257 frames of 2 bytes: 514 bytes.
  const uint32_t lead = (256 + 1) * 2;

  EXPECT_EQ(Cursors(*b), std::make_pair(0u, 0u)) << "stopped: write == play";
  b->Play(false);
  EXPECT_EQ(Cursors(*b), std::make_pair(0u, lead));
  auto out = device->Mix(300);
  // At the device rate 300 output frames consume 300 source frames, 600 bytes, and the write
  // cursor keeps its lead.
  EXPECT_EQ(Cursors(*b), std::make_pair(600u, 600u + lead));
  EXPECT_FLOAT_EQ(out[2 * 299], data[299] / 32768.0f);
  EXPECT_FLOAT_EQ(out[2 * 299 + 1], data[299] / 32768.0f) << "mono goes to both sides";

  out = device->Mix(800);
  // Only frames 300..999 remain, so output frame 699 is the last source frame and frame 700 onward
  // is silence.
  EXPECT_FLOAT_EQ(out[2 * 699], data[999] / 32768.0f);
  EXPECT_EQ(out[2 * 700], 0.0f);
  EXPECT_FALSE(b->IsPlaying());
  EXPECT_EQ(Cursors(*b), std::make_pair(0u, 0u)) << "a finished one-shot is back at the start";
}

TEST(AudioBuffer, LoopingPlayWrapsAndTheWriteCursorWrapsWithIt) {
  auto device = Device::CreateManual(48000, 256);
  const auto data = Ramp(1000);
  auto b = MonoBuffer(*device, data, 48000);
  b->Play(true);
  const auto out = device->Mix(2500);
  // Sampled every 97 frames over two and a half loops; output frame i reads source frame i mod
  // 1000.
  for (uint32_t i = 0; i < 2500; i += 97) ASSERT_FLOAT_EQ(out[2 * i], data[i % 1000] / 32768.0f) << i;
  // 2500 frames end at frame 500: play 1000 bytes, write (500 + 257) × 2 = 1514.
  EXPECT_EQ(Cursors(*b), std::make_pair(1000u, 1514u));
  device->Mix(400);
  // 400 more frames reach frame 900; the write cursor wraps to (900 + 257) mod 1000 = 157 frames,
  // 314 bytes.
  EXPECT_EQ(Cursors(*b), std::make_pair(1800u, ((900u + 257u) % 1000u) * 2));
  EXPECT_TRUE(b->IsPlaying());
  b->SetVolume(-10000);  // silent buffers still move, also over long mixes
  device->Mix(10150);
  // 10150 frames from frame 900 land on frame 50, 100 bytes, so a muted buffer is still advanced.
  EXPECT_EQ(Cursors(*b).first, ((900u + 10150u) % 1000u) * 2);
}

TEST(AudioBuffer, PlayOnAPlayingBufferOnlyChangesTheLoopFlagAndStopKeepsThePosition) {
  auto device = Device::CreateManual(48000, 64);
  auto b = MonoBuffer(*device, Ramp(1000), 48000);
  b->Play(false);
  // 100 one-shot frames put play at 200 bytes.
  device->Mix(100);
  b->Play(true);
  EXPECT_TRUE(b->IsLooping());
  EXPECT_EQ(Cursors(*b).first, 200u) << "not restarted";
  b->Stop();
  device->Mix(100);
  // A stopped buffer reports write equal to play, and Mix does not move it.
  EXPECT_EQ(Cursors(*b), std::make_pair(200u, 200u));
  b->Play(false);
  device->Mix(1);
  EXPECT_EQ(Cursors(*b).first, 202u) << "resumes where it stopped";
}

TEST(AudioBuffer, SetCurrentPositionAlignsToTheFrameAndRefusesTheEnd) {
  auto device = Device::CreateManual(48000, 64);
  // Stereo 16-bit frames are 4 bytes, so 400 bytes hold 100 frames.
  auto b = device->CreateBuffer(400, PcmFormat(2, 48000, 16));
  EXPECT_EQ(b->SetCurrentPosition(7), Status::Ok);
  // 7 is rounded down to the start of its frame, 4.
  EXPECT_EQ(Cursors(*b).first, 4u);
  EXPECT_EQ(b->SetCurrentPosition(399), Status::Ok);
  EXPECT_EQ(Cursors(*b).first, 396u);
  EXPECT_EQ(b->SetCurrentPosition(400), Status::InvalidParam);
  EXPECT_EQ(b->SetCurrentPosition(0xFFFFFFFF), Status::InvalidParam);
  // A refused position leaves the earlier one in place.
  EXPECT_EQ(Cursors(*b).first, 396u);
}

// 8- and 16-bit, mono and stereo, at the device rate, half of it and twice it.
TEST(AudioMixer, ResamplesEveryFormatByLinearInterpolation) {
  const uint32_t deviceRate = 48000;
  for (uint16_t bits : {8, 16})
    for (uint16_t channels : {1, 2})
      for (uint32_t rate : {48000u, 24000u, 96000u, 44100u}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit " << channels << "ch " << rate);
        auto device = Device::CreateManual(deviceRate, 128);
        const uint32_t frames = 64;
        const auto format = PcmFormat(channels, rate, bits);
        auto b = device->CreateBuffer(frames * format.blockAlign, format);
        std::vector<float> value(frames * channels);  // what each sample means
        void* p;
        uint32_t n;
        ASSERT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, true), Status::Ok);
        for (uint32_t i = 0; i < frames * channels; ++i) {
          // 8-bit stores levels unsigned around 128; 16-bit scales them by 300 to -30000..29700.
          const int level = int((i * 37) % 200) - 100;  // -100..99
          if (bits == 8) {
            static_cast<uint8_t*>(p)[i] = uint8_t(128 + level);
            value[i] = level / 128.0f;
          } else {
            const int16_t s = int16_t(level * 300);
            std::memcpy(static_cast<uint8_t*>(p) + 2 * i, &s, 2);
            value[i] = s / 32768.0f;
          }
        }
        b->Unlock(p, n, nullptr, 0);
        b->Play(true);
        const uint32_t outFrames = 40;
        const auto out = device->Mix(outFrames);
        for (uint32_t i = 0; i < outFrames; ++i) {
          // Output frame i reads source position i × rate / 48000: at 44100, frame 1 reads
          // 0.91875, taking 8.1% of frame 0 and 91.9% of frame 1.
          const double at = double(i) * rate / deviceRate;
          // g wraps from the last frame to frame 0 because the buffer loops.
          const uint32_t f = uint32_t(at) % frames, g = (f + 1) % frames;
          const double t = at - std::floor(at);
          for (int c = 0; c < 2; ++c) {
            // A mono source feeds both output sides from channel 0.
            const int src = channels == 2 ? c : 0;
            const double expected = value[f * channels + src] * (1 - t) + value[g * channels + src] * t;
            ASSERT_NEAR(out[2 * i + c], expected, 1e-5) << "frame " << i << " side " << c;
          }
        }
      }
}

TEST(AudioMixer, SumsBuffersAndForgetsOnesReleasedWhilePlaying) {
  auto device = Device::CreateManual(48000, 64);
  auto a = MonoBuffer(*device, std::vector<int16_t>(64, 1000), 48000);
  auto b = MonoBuffer(*device, std::vector<int16_t>(64, 2000), 48000);
  a->Play(true);
  b->Play(true);
  // Playing buffers add: 1000 + 2000 on the int16 scale.
  EXPECT_FLOAT_EQ(device->Mix(1)[0], 3000 / 32768.0f);
  // Dropping the last reference to a playing buffer removes it from the next mix.
  b.reset();
  EXPECT_FLOAT_EQ(device->Mix(1)[0], 1000 / 32768.0f);
  a.reset();
  EXPECT_EQ(device->Mix(1)[0], 0.0f);
}

TEST(AudioMixer, BuffersOutliveTheDeviceObjectThatMadeThem) {
  auto device = Device::CreateManual(48000, 64);
  auto b = MonoBuffer(*device, Ramp(100), 48000);
  b->Play(true);
  // With the device object released, the buffer still answers Stop and SetCurrentPosition.
  device.reset();
  EXPECT_TRUE(b->IsPlaying());
  EXPECT_EQ(b->Stop(), Status::Ok);
  EXPECT_EQ(b->SetCurrentPosition(10), Status::Ok);
}

TEST(AudioSystemDevice, OpensOnceAndIsShared) {
  // Set before OpenSystem so SDL uses its dummy driver, which needs no sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto first = Device::OpenSystem();
  ASSERT_NE(first, nullptr) << "the tests run with SDL_AUDIODRIVER=dummy";
  EXPECT_FALSE(first->IsManual());
  // Opening again while the first handle is held returns the same device.
  EXPECT_EQ(Device::OpenSystem(), first);
  auto b = first->CreateBuffer(4096, PcmFormat(2, 44100, 16));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Play(true), Status::Ok);
}

TEST(AudioSystemDevice, NoAudioDeviceGivesNull) {
  // A driver SDL cannot open makes OpenSystem return null.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(Device::OpenSystem(), nullptr);
}

// Mixing cost of many playing buffers, and Ogg Vorbis decoding through the
// engine's fill against vorbisfile on its own.

#include "platform/host/audio/AudioDevice.h"
#include "platform/sound/Ogg.h"
#include "tests/platform/sound/TestAudio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

using host::audio::Device;

// "percent_of_a_core" is the share of one core that mixing takes at the
// device rate.
void MixPlayingBuffers(benchmark::State& state) {
  // range(0) is the number of playing buffers and range(1) is their sample rate.
  const uint32_t count = uint32_t(state.range(0));
  const uint32_t sourceRate = uint32_t(state.range(1));
  const uint32_t deviceRate = 48000, period = 1024;
  auto device = Device::CreateManual(deviceRate, period);
  std::vector<std::shared_ptr<host::audio::Buffer>> buffers;
  const auto format = qvtest::PcmFormat(2, sourceRate, 16);
  for (uint32_t i = 0; i < count; ++i) {
    // Each buffer holds sourceRate * 4 bytes, which is one second of 2-channel 16-bit audio.
    auto b = device->CreateBuffer(sourceRate * 4, format);
    void* p;
    uint32_t n;
    b->Lock(0, 0, &p, &n, nullptr, nullptr, true);
    auto* s = static_cast<int16_t*>(p);
    // n/2 16-bit samples fill the locked bytes. Each buffer's sine gets a different frequency
    // through i + 1.
    for (uint32_t j = 0; j < n / 2; ++j) s[j] = int16_t(8000 * std::sin(j * 0.01 * (i + 1)));
    b->Unlock(p, n, nullptr, 0);
    b->SetVolume(-600);
    // Starts are staggered 4000 bytes apart and wrapped into the buffer. For example, i = 20 gives
    // 80000 % 176400 = 80000.
    b->SetCurrentPosition((i * 4000) % (sourceRate * 4));
    b->Play(true);
    buffers.push_back(std::move(b));
  }
  std::vector<float> out(period * 2);
  for (auto _ : state) {
    device->Mix(out.data(), period);
    benchmark::DoNotOptimize(out.data());
  }
  // Each Mix call produces period / deviceRate seconds of audio, which is 1024 / 48000 ≈ 21.3 ms.
  const double audioSeconds = double(state.iterations()) * period / deviceRate;
  // kIsRate divides by elapsed time and kInvert flips the result, so the counter shows 100 × time
  // / audio time. For example, 1 ms per period gives about 4.7.
  state.counters["percent_of_a_core"] =
      benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MixPlayingBuffers)->Args({32, 44100})->Args({32, 48000})->Args({32, 22050})->Unit(benchmark::kMicrosecond);

const std::vector<uint8_t>& Music() {
  // The music is five seconds of stereo at 44100 Hz. The lambda returns the sample for frame f and
  // channel c.
  static const auto file = qvtest::EncodeOgg(2, 44100, 44100 * 5, [](uint32_t f, int c) {
    return float(0.3 * std::sin(f * 0.031 * (c + 1)) + 0.1 * std::sin(f * 0.0071));
  });
  return file;
}

void DecodeWithReadOgg(benchmark::State& state) {
  // The file is copied into shared storage once, and each round's memory source reads from it.
  const auto file = std::make_shared<std::vector<uint8_t>>(Music());
  // 5 s × 44100 frames × 4 bytes gives 882000 bytes of PCM.
  std::vector<uint8_t> pcm(44100 * 5 * 4);
  for (auto _ : state) {
    QV4::Ogg ogg;
    ogg.Open(QV4::MakeMemorySoundSource(file));
    benchmark::DoNotOptimize(QV4::ReadOgg(ogg, pcm.data(), uint32_t(pcm.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
}
BENCHMARK(DecodeWithReadOgg)->Unit(benchmark::kMillisecond);

void DecodeWithVorbisfileAlone(benchmark::State& state) {
  const auto& file = Music();
  const size_t bytes = 44100 * 5 * 4;
  for (auto _ : state) {
    OggVorbis_File vf;
    // The whole file is passed as the stream's initial bytes.
    ov_open_callbacks(const_cast<uint8_t*>(file.data()), &vf, reinterpret_cast<const char*>(file.data()),
                      long(file.size()), OV_CALLBACKS_STREAMONLY_NOCLOSE);
    std::vector<char> pcm(bytes);
    size_t at = 0;
    int section = 0;
    // The arguments request little-endian, 2-byte signed samples, at most 4096 bytes per call. The
    // loop stops at end of stream or when the buffer is full, and negative returns add nothing.
    for (long r; at < bytes &&
                 (r = ov_read(&vf, pcm.data() + at, int(std::min<size_t>(4096, bytes - at)), 0, 2, 1, &section)) != 0;)
      if (r > 0) at += size_t(r);
    benchmark::DoNotOptimize(pcm.data());
    // ov_clear releases the decoder state every round.
    ov_clear(&vf);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(DecodeWithVorbisfileAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

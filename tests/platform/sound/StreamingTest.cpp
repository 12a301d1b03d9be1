/*
 * Checks StreamingSoundPlayer against in-memory Ogg files mixed through a manual device. It covers
 * ring refills, looping and non-looping ends, loop points from a side .sfl file, volume fades,
 * thread priority and thread lifetime. The fixture installs an opener over MemorySoundFiles. On
 * teardown it waits for StreamingSoundPlayer::LiveThreadCount() to reach zero, so every test must
 * leave no stream or fade thread behind. Fade tests swap in VirtualClock, whose sleep budget holds
 * a fade thread at a chosen step and whose observe hook samples the volume once per step.
 */
#include "TestAudio.h"

#include "platform/sound/StreamingSoundPlayer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/Process.h"

using namespace QV4;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Long enough for a loaded machine under the thread sanitizer; the waits end
// with their event.
constexpr auto kWait = 30s;

// Fade time that moves only when a fade sleeps, 8 ms per sleep. A budget of
// sleeps lets a test hold a fade at a chosen step; observe runs at every sleep.
class VirtualClock final : public SoundClock {
 public:
  int64_t NowMicroseconds() const override { return now_.load(); }
  // Order matters here. observe runs before the lock is taken, so a hook may call into the player
  // without m_ held. Each sleep is counted and announced before it blocks, so WaitForSleeps(n)
  // returns while the nth sleep is still held. Example: with a budget of 5, sleeps 1 to 5 pass and
  // the sixth blocks with sleeps_ at 6.
  bool Sleep(std::chrono::milliseconds d, std::stop_token stop) const override {
    if (observe) observe();
    std::unique_lock l(m_);
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(l, stop, [&] { return sleeps_ <= budget_; });
    // A sleep ended by its stop token leaves the time unchanged and reports false to the fade.
    if (stop.stop_requested()) return false;
    now_ += int64_t(d.count()) * 1000;
    return true;
  }
  // Lowering the budget holds the next sleep past it, and raising it wakes held sleeps;
  // SetBudget(0) holds a fade in its very first sleep.
  void SetBudget(int sleeps) {
    std::lock_guard l(m_);
    budget_ = sleeps;
    cv_.notify_all();
  }
  // Counts sleeps entered, including one still held by the budget; gives false if kWait runs out
  // first.
  bool WaitForSleeps(int n) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, kWait, [&] { return sleeps_ >= n; });
  }

  std::function<void()> observe;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable_any cv_;
  mutable std::atomic<int64_t> now_{0};
  mutable int sleeps_ = 0;  // guarded by m_
  int budget_ = INT_MAX;    // guarded by m_
};

template <class Pred>
bool Eventually(Pred pred) {
  // Polls every millisecond up to kWait, then checks once more, so a predicate that turns true at
  // the deadline still counts.
  for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

class Streaming : public testing::Test {
 protected:
  void SetUp() override { SetSoundSourceOpener(files.Opener()); }
  void TearDown() override {
    SetSoundSourceOpener({});
    // Polled rather than checked once, so threads still winding down after their players are gone
    // are given time to finish.
    EXPECT_TRUE(Eventually([] { return StreamingSoundPlayer::LiveThreadCount() == 0; }));
  }

  void UseDevice(uint32_t rate) {
    // 512 is the device period in frames, so mixed lengths come in whole multiples of it.
    device = host::audio::Device::CreateManual(rate, 512);
    sound = std::make_shared<Sound>();
    ASSERT_TRUE(sound->InitializeWithDevice(device));
  }

  bool Playing(const StreamingSoundPlayer& p) { return (*p.GetBuffer())->IsPlaying(); }

  // Mixes in device periods while the buffer plays, letting the stream
  // thread catch up after each period; stereo floats.
  std::vector<float> MixWhilePlaying(StreamingSoundPlayer& p, uint32_t frames) {
    std::vector<float> out;
    // Stops early once the stream thread stops the buffer, so the result may be shorter than
    // frames; otherwise it is frames rounded up to a whole period.
    for (uint32_t done = 0; done < frames && Playing(p); done += device->PeriodFrames()) {
      const auto block = device->Mix(device->PeriodFrames());
      out.insert(out.end(), block.begin(), block.end());
      // Waiting after every period keeps refills in step with mixing, so the output does not
      // depend on thread timing.
      EXPECT_TRUE(p.WaitUntilStreamIdle(kWait));
    }
    return out;
  }

  MemorySoundFiles files;
  std::shared_ptr<host::audio::Device> device;
  std::shared_ptr<Sound> sound;
};

float Rms(const std::vector<float>& stereo, size_t frame, size_t count) {
  double sum = 0;
  // Reads only the left channel (even indices); a sine of amplitude a gives about a/√2, so 0.14
  // for a 0.2 tone and 0.35 for a 0.5 one.
  for (size_t i = frame; i < frame + count; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
  return float(std::sqrt(sum / double(count)));
}

}  // namespace

TEST_F(Streaming, RingRefillsDeliverTheStreamExactlyAcrossWrapsAndRestarts) {
  UseDevice(44100);
  const uint32_t frames = 52920;  // 1.2 s: more than one ring
  const auto file =
      EncodeOgg(2, 44100, frames, [](uint32_t f, int c) { return float(0.4 * std::sin(f * (c ? 0.05 : 0.031))); });
  files.Add("bgm/loop.ogg", file);
  const auto ref = DecodeOgg(file);
  ASSERT_EQ(ref.size(), size_t(frames) * 2);

  StreamingSoundPlayer player;
  ASSERT_TRUE(player.Open("bgm/loop.ogg", sound, true));
  ASSERT_TRUE(player.WaitUntilStreamIdle(kWait));
  player.Play();
  // Two passes of the loop plus 3000 frames forces two wraps back to frame 0.
  const auto out = MixWhilePlaying(player, frames * 2 + 3000);
  // 108840 frames round up to 213 periods of 512, that is 109056 frames, times two channels.
  ASSERT_EQ(out.size(), size_t(frames * 2 + 3000 + 511) / 512 * 512 * 2);
  // i % ref.size() maps output back into the loop; ref is interleaved stereo of even size, so
  // channels stay aligned across a wrap.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ref[i % ref.size()] / 32768.0f) << "sample " << i;
}

TEST_F(Streaming, NonLoopingStreamStopsAfterItsDataAndPlaysAgainAfterSetPos) {
  UseDevice(44100);
  const uint32_t frames = 22050;
  const auto file = EncodeOgg(2, 44100, frames, Tone(500, 0.5, 44100));
  files.Add("se/once.ogg", file);
  const auto ref = DecodeOgg(file);

  StreamingSoundPlayer player;
  ASSERT_TRUE(player.Open("se/once.ogg", sound, false));
  ASSERT_TRUE(player.WaitUntilStreamIdle(kWait));
  player.Play();
  // One ring's worth: the data, then the zeroed rest of its last piece. The
  // buffer stops in real time, so mixing faster than that must not wrap.
  const auto out = MixWhilePlaying(player, StreamingSoundPlayer::kRingBytes / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const float expected = i < ref.size() ? ref[i] / 32768.0f : 0.0f;
    ASSERT_EQ(out[i], expected) << "sample " << i;
  }
  ASSERT_TRUE(Eventually([&] { return !Playing(player); })) << "the stream thread stops the buffer";

  // SetPos rewinds without restarting playback, so Play is needed again.
  player.SetPos(0);
  ASSERT_TRUE(player.WaitUntilStreamIdle(kWait));
  EXPECT_FALSE(Playing(player));
  player.Play();
  const auto again = MixWhilePlaying(player, 4096);
  ASSERT_EQ(again.size(), 4096u * 2);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], ref[i] / 32768.0f) << "sample " << i;
}

// 0.0-0.5 s quiet tone, 0.5-1.0 s loud tone, 1.0-2.0 s silence.
TEST_F(Streaming, LoopPointsComeFromTheSideFile) {
  UseDevice(22050);
  const auto file = EncodeOgg(1, 22050, 44100, [](uint32_t f, int) {
    // Frame 11025 is 0.5 s at 22050 Hz, the value the side file uses for both the loop start and
    // the loop length.
    const double a = f < 11025 ? 0.2 : f < 22050 ? 0.5 : 0.0;
    return float(a * std::sin(f * 0.0628));
  });
  // Builds the .sfl side file: a RIFF WAVE with a cue chunk whose one point marks the loop start
  // and, optionally, a LIST/adtl/ltxt chunk whose sample length gives the loop length.
  auto sfl = [](bool withLength) {
    std::vector<uint8_t> f;
    PutTag(f, "RIFF");
    PutU32(f, 0);
    PutTag(f, "WAVE");
    PutTag(f, "cue ");
    // 4 bytes of count plus one 24-byte cue point: id, position and 16 zero bytes.
    PutU32(f, 28);
    PutU32(f, 1);      // one cue point
    PutU32(f, 1);      // its id
    PutU32(f, 11025);  // its position: the loop start
    f.resize(f.size() + 16, 0);
    if (withLength) {
      PutTag(f, "LIST");
      // 4 bytes for "adtl" plus the 8-byte ltxt header and its 20 bytes.
      PutU32(f, 32);
      PutTag(f, "adtl");
      PutTag(f, "ltxt");
      // The 20 bytes are the cue id and length, then 12 zero bytes.
      PutU32(f, 20);
      PutU32(f, 1);      // cue id
      PutU32(f, 11025);  // sample length: the loop length
      f.resize(f.size() + 12, 0);
    }
    return f;
  };
  struct Case {
    const char* what;
    bool withLength;
    size_t longestSilenceAtMost, longestSilenceAtLeast;
  } cases[] = {{"start and length", true, 3, 0}, {"start only: the whole stream loops", false, 1000, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files.Add("bgm/song.ogg", file);
    files.Add("bgm/song.sfl", sfl(c.withLength));
    StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open("bgm/song.ogg", sound, true));
    ASSERT_TRUE(player.WaitUntilStreamIdle(kWait));
    player.Play();
    const auto out = MixWhilePlaying(player, 22050 * 3);
    const size_t window = 1024;
    size_t silence = 0, longest = 0, quietAfterStart = 0;
    for (size_t w = 0; (w + 1) * window <= out.size() / 2; ++w) {
      const float rms = Rms(out, w * window, window);
      silence = rms < 0.02f ? silence + 1 : 0;
      longest = std::max(longest, silence);
      // Windows past frame 13000 whose level fits the quiet tone (about 0.14) show a return to the
      // first half-second; the loud tone's 0.35 and silence fall outside 0.08 to 0.25.
      if (w * window > 13000 && rms > 0.08f && rms < 0.25f) ++quietAfterStart;
    }
    EXPECT_LE(longest, c.longestSilenceAtMost);
    EXPECT_GE(longest, c.longestSilenceAtLeast);
    if (c.withLength) {
      EXPECT_EQ(quietAfterStart, 0u) << "the loop never returns before its start";
    }
  }
}

class Fades : public Streaming {
 protected:
  // Each fade test gets a looping mono stream at 22050 Hz, with the virtual clock set before Open.
  void SetUp() override {
    Streaming::SetUp();
    UseDevice(22050);
    files.Add("bgm/fade.ogg", EncodeOgg(1, 22050, 4000, Tone(300, 0.5, 22050)));
    clock = std::make_shared<VirtualClock>();
    player.SetClock(clock);
    ASSERT_TRUE(player.Open("bgm/fade.ogg", sound, true));
  }
  void TearDown() override {
    // Opening a name not in files fails, but it first ends this player's stream and fade threads,
    // so the base teardown can reach a count of zero.
    player.Open("closed", sound, false);
    Streaming::TearDown();
  }

  int32_t BufferVolume() { return (*player.GetBuffer())->GetVolume(); }

  std::shared_ptr<VirtualClock> clock;
  StreamingSoundPlayer player;
};

TEST_F(Fades, LevelFollowsThePowerCurveAndEndsOnTarget) {
  struct Case {
    float start, target;
    uint32_t ms;
    float exponent;
  } cases[] = {{1.0f, 0.0f, 80, 1.0f}, {1.0f, 0.25f, 80, 2.0f}, {0.2f, 1.0f, 100, 0.5f}, {0.6f, 0.6f, 16, 3.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " -> " << c.target << " ^" << c.exponent);
    std::vector<float> levels;
    player.SetVolume(c.start);
    clock->observe = [&] { levels.push_back(player.GetVolume()); };
    player.Fade(c.target, c.ms, c.exponent);
    // A single live thread is the fixture player's stream thread, so the fade thread has ended.
    ASSERT_TRUE(Eventually([] { return StreamingSoundPlayer::LiveThreadCount() == 1; }));
    clock->observe = nullptr;
    // One observed level per 8 ms sleep: 80 ms gives 10, 100 ms gives 13 and 16 ms gives 2.
    ASSERT_EQ(levels.size(), (c.ms + 7) / 8);
    for (size_t j = 0; j < levels.size(); ++j) {
      // Step j is taken at 8j ms. Example: 1.0 to 0.25 with exponent 2 at step 5 gives k =
      // (40/80)^2 = 0.25, so the level is 0.75 + 0.0625 = 0.8125.
      const double k = std::pow(8.0 * j / c.ms, c.exponent);
      EXPECT_NEAR(levels[j], (1 - k) * c.start + c.target * k, 1e-6) << "step " << j;
    }
    EXPECT_EQ(player.GetVolume(), c.target);
    EXPECT_EQ(BufferVolume(), VolumeToAttenuation(c.target));
  }
}

namespace {

// The niceness of every live thread of this process called `name`.
std::vector<int> NicenessOfThreads(const std::string& name) {
  std::vector<int> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* entry = readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    // Fields after the name: state is the 3rd field of the line, niceness the 19th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    found.push_back(std::stoi(field));
  }
  closedir(tasks);
  return found;
}

// The niceness a new thread of this process reaches when it asks for `priority`.
int ReachableNiceness(host::Process::ThreadPriority priority) {
  int reached = 0;
  std::thread([&] { reached = host::Process::SetCurrentThreadPriority(priority); }).join();
  return reached;
}

}  // namespace

TEST_F(Fades, StreamAndFadeThreadsRunAsHighAsTheProcessMay) {
  // Holds the fade thread in its first sleep, so it is alive while /proc is read.
  clock->SetBudget(0);
  player.Fade(0.0f, 80, 1.0f);
  ASSERT_TRUE(clock->WaitForSleeps(1));
  // The fade thread has named and raised itself before its first sleep; the
  // stream thread runs on its own schedule, so it is given time to do the same.
  const std::vector<int> streamNiceness{ReachableNiceness(host::Process::ThreadPriority::Highest)};
  // Not asserted: if time runs out, the EXPECT below reports the mismatch.
  Eventually([&] { return NicenessOfThreads("qv-stream") == streamNiceness; });
  EXPECT_EQ(NicenessOfThreads("qv-stream"), streamNiceness);
  EXPECT_EQ(NicenessOfThreads("qv-fade"),
            std::vector<int>{ReachableNiceness(host::Process::ThreadPriority::TimeCritical)});
  // Raised or not, both go on with their work.
  clock->SetBudget(INT_MAX);
  ASSERT_TRUE(Eventually([] { return StreamingSoundPlayer::LiveThreadCount() == 1; }));
  EXPECT_EQ(player.GetVolume(), 0.0f);
  player.Play();
  EXPECT_TRUE(player.WaitUntilStreamIdle(kWait));
}

TEST_F(Fades, ANewFadeStartsWhereTheLastStoppedAndSetVolumeEndsAFade) {
  player.SetVolume(1.0f);
  clock->SetBudget(5);
  player.Fade(0.0f, 80, 1.0f);
  // Budget 5 lets five 8 ms steps pass, and the sixth sleep is held at 40 ms, where a fade from
  // 1.0 to 0 over 80 ms stands at 0.5.
  ASSERT_TRUE(clock->WaitForSleeps(6));
  EXPECT_FLOAT_EQ(player.GetVolume(), 0.5f);

  // The first fade, held in its sixth sleep, is stopped there; the second
  // makes its first step and is held in the seventh.
  player.Fade(1.0f, 80, 1.0f);
  ASSERT_TRUE(clock->WaitForSleeps(7));
  EXPECT_FLOAT_EQ(player.GetVolume(), 0.5f) << "from the level reached, not from where the first began";
  // Releases the seventh sleep. Eight ms into the second fade k = 0.1, so the level is 0.5 + 0.5 ×
  // 0.1 = 0.55, and then the eighth sleep is held.
  clock->SetBudget(7);
  ASSERT_TRUE(clock->WaitForSleeps(8));
  EXPECT_FLOAT_EQ(player.GetVolume(), 0.55f);

  player.SetVolume(0.3f);
  // SetVolume ends the held fade; its thread exits and only the stream thread is left.
  ASSERT_TRUE(Eventually([] { return StreamingSoundPlayer::LiveThreadCount() == 1; }));
  EXPECT_FLOAT_EQ(player.GetVolume(), 0.3f);
  EXPECT_EQ(BufferVolume(), VolumeToAttenuation(0.3f));
}

TEST_F(Fades, ZeroTimeSetsAtOnceAndNonFiniteInputsAreRefused) {
  // Zero time applies the target at once without starting a thread, whatever the exponent.
  player.Fade(0.5f, 0, 2.0f);
  EXPECT_EQ(player.GetVolume(), 0.5f);
  EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 1) << "no fade thread";
  // A NaN or infinite target or exponent is ignored: the level and the thread count stay as they
  // were.
  player.Fade(std::nanf(""), 100, 1.0f);
  player.Fade(0.1f, 100, INFINITY);
  player.Fade(-INFINITY, 100, 1.0f);
  EXPECT_EQ(player.GetVolume(), 0.5f);
  EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 1);
  player.Fade(7.0f, 0, 1.0f);
  EXPECT_EQ(player.GetVolume(), 1.0f) << "clamped";
}

TEST_F(Fades, FadeOutCallsBackAtSilence) {
  std::atomic<int> calls{0};
  player.FadeOut(40, 1.0f, [&] { ++calls; });
  ASSERT_TRUE(Eventually([&] { return calls == 1; }));
  EXPECT_EQ(player.GetVolume(), 0.0f);
  EXPECT_EQ(BufferVolume(), -10000);

  StreamingSoundPlayer closed;
  // A player with nothing open calls back synchronously.
  closed.FadeOut(40, 1.0f, [&] { ++calls; });
  EXPECT_EQ(calls, 2) << "nothing to fade: called at once";
}

TEST_F(Fades, ACallbackThatDropsTheLastPlayerEndsEveryThread) {
  auto owned = std::make_shared<StreamingSoundPlayer>();
  owned->SetClock(clock);
  ASSERT_TRUE(owned->Open("bgm/fade.ogg", sound, true));
  owned->Play();
  std::weak_ptr<StreamingSoundPlayer> weak = owned;
  // The player is owned only through holder, which the callback captures. Resetting the inner
  // pointer from the callback drops the last owner while the fade thread is running.
  auto holder = std::make_shared<std::shared_ptr<StreamingSoundPlayer>>(std::move(owned));
  (*holder)->FadeOut(40, 1.0f, [holder] { holder->reset(); });
  // The test keeps only the fade's own player and the fixture's.
  ASSERT_TRUE(Eventually([&] { return weak.expired(); }));
  ASSERT_TRUE(Eventually([] { return StreamingSoundPlayer::LiveThreadCount() == 1; }));
}

TEST_F(Streaming, DroppedOrReopenedPlayersEndTheirThreads) {
  UseDevice(22050);
  files.Add("a.ogg", EncodeOgg(1, 22050, 4000, Tone(300, 0.5, 22050)));
  files.Add("b.ogg", EncodeOgg(2, 22050, 4000, Tone(300, 0.5, 22050)));
  {
    StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open("a.ogg", sound, true));
    player.Play();
    // A 60 s fade keeps the fade thread alive for the checks below; a count of 2 is the stream
    // plus the fade.
    player.Fade(0.0f, 60000, 1.0f);
    EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 2);
    const std::weak_ptr<ComResourceRefDevice> first = player.GetBuffer();

    // Reopening ends the first stream's threads and releases its buffer before b.ogg is opened,
    // and the volume returns to 1.
    ASSERT_TRUE(player.Open("b.ogg", sound, true));
    EXPECT_TRUE(first.expired()) << "the earlier stream stopped before the new one opened";
    EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 1);
    EXPECT_EQ(player.GetVolume(), 1.0f) << "a new stream starts at full volume";
    EXPECT_EQ((*player.GetBuffer())->Format().channels, 2);

    player.Fade(0.0f, 60000, 1.0f);
    EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 2);
  }
  EXPECT_EQ(StreamingSoundPlayer::LiveThreadCount(), 0) << "joined, not left running";

  // A failed Open leaves the player closed at its default volume.
  StreamingSoundPlayer failing;
  EXPECT_FALSE(failing.Open("missing.ogg", sound, true));
  EXPECT_FALSE(failing.IsOpen());
  EXPECT_EQ(failing.GetVolume(), 1.0f);
}

TEST_F(Streaming, GroupVolumeReachesTheStream) {
  UseDevice(22050);
  files.Add("a.ogg", EncodeOgg(1, 22050, 4000, Tone(300, 0.5, 22050)));
  auto player = std::make_shared<StreamingSoundPlayer>();
  ASSERT_TRUE(player->Open("a.ogg", sound, false));
  VolumeController group;
  group.SetVolume(0.5f);
  group.Add(player);
  player->SetVolume(0.5f);
  // The group's 0.5 times the player's 0.5.
  EXPECT_FLOAT_EQ(player->GetVolume(), 0.25f);
  EXPECT_EQ((*player->GetBuffer())->GetVolume(), -2000);
}

// Script sound classes on the manual audio device.
#include "game/sound/SoundPlayers.h"

#include <chrono>
#include <thread>

#include "platform/sound/SoundFiles.h"
#include "tests/game/GameTestSupport.h"
#include "tests/platform/sound/TestAudio.h"

namespace Corvel::test {
namespace {

using namespace std::chrono_literals;

class SoundPlayers : public GameVM {
 protected:
  SoundPlayers() {
    // 96000 bytes of a repeating pattern (i × 7 wrapping at 256) become the sample data of se.wav.
    std::vector<uint8_t> samples(48000 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    files_.Add("se.wav", qvtest::MakeRiff(qvtest::PcmFormat(1, 48000, 16), samples));
    files_.Add("bgm.ogg", qvtest::EncodeOgg(2, 48000, 48000, qvtest::Tone(440, 0.5, 48000)));
    // From here on, every sound open reads these two in-memory files, until the destructor clears
    // the opener.
    QV4::SetSoundSourceOpener(files_.Opener());
  }
  ~SoundPlayers() override {
    Stop();
    QV4::SetSoundSourceOpener({});
  }

  uint32_t PlayPosition(const SoundPlayer& player) {
    uint32_t play = 0, write = 0;
    (*player.GetBuffer())->GetCurrentPosition(&play, &write);
    return play;
  }

  // Polls `done` for a time generous enough for a loaded machine.
  template <typename Predicate>
  static bool Eventually(Predicate done) {
    // Polls every 5 ms for up to 30 s. The final check after the deadline lets a condition that
    // turns true at the last moment still pass.
    for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  // The keep-alive list is emptied on the release thread.
  bool WaitForKeepAlive(size_t count) {
    // The keep-alive entries are removed on another thread, so the count has to be polled rather
    // than read once.
    return Eventually([&] { return system_->BackgroundObjectCount() == count; });
  }

  QV4::MemorySoundFiles files_;
};

TEST_F(SoundPlayers, PlayRewindsOnlyWhenAsked) {
  // On a player with nothing open, Play, Stop and SetPos do nothing and raise no script error.
  ASSERT_EQ(Run("p <- corvel.SoundPlayer(); p.Play(true); p.Stop(); p.SetPos(10);"), "");  // nothing open
  EXPECT_FALSE(Eval<bool>("p.Open(\"missing.wav\")"));
  ASSERT_TRUE(Eval<bool>("p.Open(\"se.wav\")"));
  auto player = Native<SoundPlayer>("p");
  ASSERT_EQ(Run("p.Play(true);"), "");
  // Mixing 4800 frames moves the play cursor past 0.
  audio_->Mix(4800);
  const uint32_t first = PlayPosition(*player);
  EXPECT_GT(first, 0u);
  // Play(false) continues from the current cursor, while Play(true) below goes back to 0.
  ASSERT_EQ(Run("p.Play(false);"), "");
  EXPECT_EQ(PlayPosition(*player), first);
  EXPECT_TRUE((*player->GetBuffer())->IsPlaying());
  EXPECT_FALSE((*player->GetBuffer())->IsLooping());
  ASSERT_EQ(Run("p.Play(true);"), "");
  EXPECT_EQ(PlayPosition(*player), 0u);
  // A negative position leaves the cursor at 0.
  ASSERT_EQ(Run("p.SetPos(-4);"), "");
  EXPECT_EQ(PlayPosition(*player), 0u);
}

TEST_F(SoundPlayers, GroupVolumeScalesItsMembersOnly) {
  // Adding 1, {}, a camera or null to g raises no script error.
  ASSERT_EQ(Run("a <- corvel.SoundPlayer(); b <- corvel.SoundPlayer(); s <- corvel.StreamingSoundPlayer();"
                "g <- corvel.VolumeController(); h <- corvel.VolumeController();"
                "a.SetVolume(0.8); b.SetVolume(0.8);"
                "g.Add(a); g.Add(s); g.Add(h); g.Add(1); g.Add({}); g.Add(corvel.Camera2D()); g.Add(null);"
                "g.SetVolume(0.5);"),
            "");
  // The member a gets 0.8 × 0.5 = 0.4, b stays at 0.8 because it was never added, and the nested
  // controller h takes the group's 0.5.
  EXPECT_FLOAT_EQ(Native<SoundPlayer>("a")->GetVolume(), 0.4f);
  EXPECT_FLOAT_EQ(Native<SoundPlayer>("b")->GetVolume(), 0.8f);
  EXPECT_FLOAT_EQ(Native<VolumeController>("h")->GetVolume(), 0.5f);
  auto group = Native<VolumeController>("g");
  EXPECT_TRUE(group->Reaches(Native<SoundPlayer>("a").get()));
  EXPECT_FALSE(group->Reaches(Native<SoundPlayer>("b").get()));
  // The group holds its members weakly.
  std::weak_ptr<SoundPlayer> watch = Native<SoundPlayer>("a");
  ASSERT_EQ(Run("a = null;"), "");
  EXPECT_TRUE(watch.expired());
  // The group must cope with its expired member when it sets volumes again.
  ASSERT_EQ(Run("g.SetVolume(1.0);"), "");
}

TEST_F(SoundPlayers, ImmediateBackgroundFadeHandsThePlayerBackAtOnce) {
  ASSERT_EQ(Run("s <- corvel.StreamingSoundPlayer();"), "");
  ASSERT_TRUE(Eval<bool>("s.RawOpen(\"bgm.ogg\", true)"));
  // A zero-length background fade sets the volume to 0 at once and takes no keep-alive entry.
  ASSERT_EQ(Run("s.Play(); s.FadeBackground(0, 1.0);"), "");
  auto player = Native<StreamingSoundPlayer>("s");
  EXPECT_FLOAT_EQ(player->GetVolume(), 0.0f);
  EXPECT_FALSE(player->IsKept());
  EXPECT_TRUE(WaitForKeepAlive(0));
  EXPECT_TRUE(player->IsOpen());
}

TEST_F(SoundPlayers, DroppedPlayerFadesOutAndGoesOnTheReleaseThread) {
  ASSERT_EQ(Run("s <- corvel.StreamingSoundPlayer();"), "");
  ASSERT_TRUE(Eval<bool>("s.Open(\"bgm.ogg\", true)"));
  std::weak_ptr<StreamingSoundPlayer> watch = Native<StreamingSoundPlayer>("s");
  // Dropping the script's last reference mid-fade leaves the keep-alive entry holding the player,
  // still open.
  ASSERT_EQ(Run("s.Play(); s.FadeBackground(150, 1.0); s = null;"), "");
  EXPECT_EQ(system_->BackgroundObjectCount(), 1u);
  {
    auto alive = watch.lock();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->IsOpen());
  }
  EXPECT_TRUE(WaitForKeepAlive(0));
  // When the fade ends, the release thread drops the entry and with it the player.
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

TEST_F(SoundPlayers, OneKeepAliveEntryWhateverInterruptsTheFade) {
  ASSERT_EQ(Run("s <- corvel.StreamingSoundPlayer();"), "");
  ASSERT_TRUE(Eval<bool>("s.Open(\"bgm.ogg\", true)"));
  auto player = Native<StreamingSoundPlayer>("s");
  // A second FadeBackground on a player that is already kept adds no second entry.
  ASSERT_EQ(Run("s.Play(); s.FadeBackground(5000, 1.0); s.FadeBackground(5000, 1.0);"), "");
  EXPECT_EQ(system_->BackgroundObjectCount(), 1u);
  EXPECT_TRUE(player->IsKept());

  // Each interruption hands the entry back itself.
  for (const char* interrupt :
       {"s.SetVolume(0.5);", "s.Fade(1.0, 2000, 1.0);", "s.Stop();", "s.Open(\"bgm.ogg\", false);"}) {
    ASSERT_EQ(Run("s.FadeBackground(5000, 1.0);"), "");
    EXPECT_EQ(system_->BackgroundObjectCount(), 1u) << interrupt;
    ASSERT_EQ(Run(interrupt), "");
    EXPECT_FALSE(player->IsKept()) << interrupt;
    EXPECT_TRUE(WaitForKeepAlive(0)) << interrupt;
  }
  // Two references remain, so neither the keep-alive list nor the release path still holds the
  // player.
  EXPECT_EQ(player.use_count(), 2);  // this test and the script
}

TEST_F(SoundPlayers, FadesEndingWhileScriptsInterruptNeverLeaveOrDoubleAnEntry) {
  ASSERT_EQ(Run("s <- corvel.StreamingSoundPlayer();"), "");
  ASSERT_TRUE(Eval<bool>("s.Open(\"bgm.ogg\", true)"));
  auto player = Native<StreamingSoundPlayer>("s");
  ASSERT_EQ(Run("s.Play();"), "");
  // Short fades whose completions race the script's interruptions. An entry
  // handed back may wait for the release thread while the next fade adds its
  // own; in the end every entry has gone.
  for (int i = 0; i < 40; ++i) {
    // Fade lengths cycle through 0, 8, 16 and 24 ms and pauses through 0, 6 and 12 ms, so some
    // fades end before the interruption and some after. For example, i = 5 gives an 8 ms fade, a
    // 12 ms pause, then SetVolume.
    ASSERT_EQ(Run("s.FadeBackground(" + std::to_string(i % 4 * 8) + ", 1.0);"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 * 6));
    ASSERT_EQ(Run(i % 2 ? "s.SetVolume(1.0);" : "s.Fade(1.0, 0, 1.0);"), "");
  }
  EXPECT_TRUE(WaitForKeepAlive(0));
  EXPECT_FALSE(player->IsKept());
  EXPECT_EQ(player.use_count(), 2);
}

TEST_F(SoundPlayers, ShutdownStopsKeptStreams) {
  ASSERT_EQ(Run("s <- corvel.StreamingSoundPlayer();"), "");
  ASSERT_TRUE(Eval<bool>("s.Open(\"bgm.ogg\", true)"));
  auto player = Native<StreamingSoundPlayer>("s");
  ASSERT_EQ(Run("s.Play(); s.FadeBackground(5000, 1.0);"), "");
  // Shutdown closes the kept stream and empties the keep-alive list at once, without waiting for
  // the fade to finish.
  system_->Shutdown();
  EXPECT_FALSE(player->IsOpen());
  EXPECT_FALSE(player->IsKept());
  EXPECT_EQ(system_->BackgroundObjectCount(), 0u);
  Stop();
}

}  // namespace
}  // namespace Corvel::test

#pragma once
// Plays an Ogg Vorbis file without decoding it whole: a stream thread keeps a
// ring of four pieces in one looping buffer filled ahead of the write cursor,
// optionally looping between loop points, and stops the buffer by itself when
// a non-looping stream has played out. Fade threads move the volume along a
// power curve. Everything the threads share lives in the Container, which
// the player and every running thread hold.
//
// Threads end by being asked to stop and joined; a replaced fade is asked to
// stop and joined later (at the next fade change or when the stream stops).

#include "platform/sound/LoopPoints.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/Sound.h"
#include "platform/sound/Volume.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace QV4 {

// The fade threads' clock; replaceable so that fades can run in virtual time.
class SoundClock {
 public:
  virtual ~SoundClock() = default;
  virtual int64_t NowMicroseconds() const = 0;
  // False when stop was requested during the sleep.
  virtual bool Sleep(std::chrono::milliseconds duration, std::stop_token stop) const = 0;
};

std::shared_ptr<const SoundClock> SteadySoundClock();

class StreamingSoundPlayer : public IVolume {
 public:
  static constexpr uint32_t kRingBytes = 0x20000;
  static constexpr uint32_t kPieceBytes = 0x8000;
  static constexpr std::chrono::milliseconds kStreamWait{2};
  static constexpr std::chrono::milliseconds kFadeStep{8};

  class Container;

  StreamingSoundPlayer();
  ~StreamingSoundPlayer() override;
  StreamingSoundPlayer(const StreamingSoundPlayer&) = delete;
  StreamingSoundPlayer& operator=(const StreamingSoundPlayer&) = delete;

  // Opens name through the current package set; any earlier stream stops first.
  bool Open(const std::string& name, const std::shared_ptr<ISound>& sound, bool loop);
  // Stops the stream and its threads and forgets it (nothing is open after).
  void Close();
  void Play();
  // The stream thread keeps running and the stream position stays.
  void Stop();
  void SetPos(uint32_t milliseconds);
  // Moves the own volume to target over ms; 0 ms sets it at once. A target
  // or exponent that is not finite is refused.
  void Fade(float target, uint32_t milliseconds, float exponent);
  // Fades to silence, then calls done (not when the fade is interrupted).
  // Without a stream, done is called at once.
  void FadeOut(uint32_t milliseconds, float exponent, std::function<void()> done);

  float GetVolume() override;
  // Ends a running fade.
  void SetVolume(float v) override;
  void SetMasterVolume(float v) override;

  bool IsOpen() const { return container_ != nullptr; }
  SoundBufferRef GetBuffer() const;

  // Clock for the fades of streams opened from now on.
  void SetClock(std::shared_ptr<const SoundClock> clock) { clock_ = std::move(clock); }

  // Waits until the stream thread has looked at the buffer's cursors after
  // this call and found nothing to fill, or waits for the end of the data
  // to play out; false on timeout or without a stream.
  bool WaitUntilStreamIdle(std::chrono::milliseconds timeout) const;

  // Stream and fade threads alive in the process.
  static int LiveThreadCount();

 private:
  std::shared_ptr<Container> container_;
  std::shared_ptr<const SoundClock> clock_;
};

class StreamingSoundPlayer::Container {
 public:
  ~Container();
  // Ends both threads and silences the buffer.
  void Stop();

  SoundBufferRef GetBuffer() const;
  void SetBuffer(SoundBufferRef buffer);
  void ApplyVolume();
  // Asks a running fade to stop; it is joined later.
  void RetireFade();

  std::shared_ptr<ISound> sound;
  std::shared_ptr<const SoundClock> clock;

  Ogg ogg;  // guarded by lock once the stream thread runs
  std::mutex lock;
  std::condition_variable_any wake;
  uint32_t nextWrite = 0;               // guarded by lock: ring offset of the next piece to fill
  uint32_t lastFill = 0;                // guarded by lock: ring offset of the piece filled last
  uint64_t wakeups = 0;                 // guarded by lock: bumped by Play, SetPos and Stop
  uint64_t repositions = 0;             // guarded by lock: bumped by SetPos
  std::atomic<uint64_t> idleRounds{0};  // rounds that found nothing to fill
  std::atomic<bool> parked{false};      // the stream has ended; waiting for its drain or a restart

  std::atomic<float> volume{1.0f};
  std::atomic<float> master{1.0f};

  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex threadsLock;
  std::jthread stream;          // guarded by threadsLock
  Worker fade;                  // guarded by threadsLock
  std::vector<Worker> retired;  // guarded by threadsLock: fades asked to stop, not yet joined

 private:
  mutable std::mutex holderLock;
  SoundBufferRef buffer_ = GetEmptySoundBuffer();  // guarded by holderLock
};

}  // namespace QV4

/*
 * Streams an Ogg stream into a looping ring buffer on one thread and fades its volume on others.
 * The player owns a Container that it shares with those threads. The stream thread keeps only a
 * weak reference to the buffer holder, so emptying the holder ends that thread. Play, SetPos and
 * Stop signal the stream thread by bumping counters under the container's lock and notifying its
 * condition variable. A new fade asks the running one to stop and keeps it in a list, joining it
 * once it has finished.
 */
#include "platform/sound/StreamingSoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/host/window/Process.h"

namespace QV4 {

using Container = StreamingSoundPlayer::Container;
using std::chrono::milliseconds;

namespace {

// Counts stream and fade threads that have not yet returned from their function; LiveThreadCount
// reports it.
std::atomic<int> gLiveThreads{0};

// Counted from before the thread starts until its function returns.
struct LiveThread {
  // Runs as the thread function returns, after everything else it does.
  ~LiveThread() { gLiveThreads.fetch_sub(1); }
};

template <class... Args>
std::jthread StartThread(Args&&... args) {
  // Counted before the thread exists, so a thread that has started but not yet built its
  // LiveThread is never missed.
  gLiveThreads.fetch_add(1);
  try {
    return std::jthread(std::forward<Args>(args)...);
  } catch (...) {
    // When the thread cannot be made, the count is taken back and the error goes on to the caller,
    // which catches std::system_error.
    gLiveThreads.fetch_sub(1);
    throw;
  }
}

// A container may be destroyed on one of its own threads (its last holder
// being that thread); that thread cannot join itself and is let run out.
void JoinOrDetach(std::jthread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    t.detach();
  else
    t.join();
}

class SteadyClock final : public SoundClock {
 public:
  // Uses the steady clock, which never goes backwards, so fade timing is not disturbed by changes
  // to the wall clock.
  int64_t NowMicroseconds() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Sleep(milliseconds duration, std::stop_token stop) const override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so only the timeout or a stop request ends the wait; the
    // mutex and condition variable exist only for this wait.
    cv.wait_for(lock, stop, duration, [] { return false; });
    // True when the whole duration passed; false tells the fade to quit.
    return !stop.stop_requested();
  }
};

void StreamMain(std::stop_token stop, std::shared_ptr<Container> c, bool loop, LoopPoints points) {
  LiveThread live;
  // The ring holds well under a second: the fill must not wait behind ordinary work.
  host::Process::SetCurrentThreadName("qv-stream");
  host::Process::SetCurrentThreadPriority(host::Process::ThreadPriority::Highest);
  constexpr uint32_t kRing = StreamingSoundPlayer::kRingBytes;
  constexpr uint32_t kPiece = StreamingSoundPlayer::kPieceBytes;
  // Weak, so this thread never keeps the buffer alive: once Stop swaps in the empty holder and the
  // last copy goes, weak.lock fails and the loop ends.
  const std::weak_ptr<ComResourceRefDevice> weak = c->GetBuffer();
  // Bytes of 16-bit PCM per second, e.g. 44100 Hz stereo gives 44100 * 2 * 2 = 176400; it times
  // the drain at the end of the data.
  const uint32_t bytesPerSecond = c->ogg.Rate() * uint32_t(c->ogg.Channels()) * 2;

  // Held for the whole loop and released only inside the waits, so Play and SetPos, which take it,
  // change the cursors and the stream position only while this thread waits, never mid-fill.
  std::unique_lock lock(c->lock);
  // Woken early by Play, SetPos and Stop; never by a spurious wake-up.
  auto wait = [&](milliseconds duration) {
    // Only a change of wakeups, a stop request or the timeout ends this wait.
    const uint64_t seen = c->wakeups;
    c->wake.wait_for(lock, stop, duration, [&] { return c->wakeups != seen; });
  };
  auto fill = [&](void* region, uint32_t bytes) {
    auto* p = static_cast<uint8_t*>(region);
    // A looping stream uses the points Open read (the whole stream when there are none); a stream
    // that plays once zeroes what follows its end.
    return loop ? ReadOggLooped(c->ogg, p, bytes, points.start, points.end) : ReadOgg(c->ogg, p, bytes);
  };

  while (!stop.stop_requested()) {
    // Taken anew each round and dropped before every wait, so no sleep pins the buffer.
    SoundBufferRef holder = weak.lock();
    if (!holder || !*holder) break;
    host::audio::Buffer& buffer = *holder->Get();
    uint32_t play = 0, write = 0;
    buffer.GetCurrentPosition(&play, &write);

    // The piece after the one filled last is due once the write cursor
    // has entered the one filled last.
    const uint32_t ahead = c->nextWrite + (c->nextWrite <= c->lastFill ? kRing : 0);
    // At start and after SetPos both cursors are 0, so ahead is the whole ring and any write
    // cursor gives the first fill; with 1000-byte pieces the next fill then comes while the write
    // cursor is in [0, 1000).
    if (write < c->lastFill || write >= ahead) {
      holder.reset();
      // The counter WaitUntilStreamIdle watches.
      c->idleRounds.fetch_add(1);
      wait(StreamingSoundPlayer::kStreamWait);
      continue;
    }

    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // A failed lock leaves both cursors as they were, so the same piece is tried again after the
    // wait.
    if (buffer.Lock(c->nextWrite, kPiece, &p1, &n1, &p2, &n2) != host::audio::Status::Ok) {
      holder.reset();
      wait(StreamingSoundPlayer::kStreamWait);
      continue;
    }
    // The piece written now becomes the one the write cursor must enter before the next fill.
    c->lastFill = c->nextWrite;
    // The lock may hand the piece back in two parts when it wraps past the ring's end; they are
    // filled in order, so the audio runs on across the wrap.
    uint32_t delivered = fill(p1, n1);
    if (n2) delivered += fill(p2, n2);
    buffer.Unlock(p1, n1, p2, n2);
    // Dropped before any wait, so Stop can let the buffer go.
    holder.reset();

    // A full piece: move on by one piece, wrapping at the ring size, and wait for the write
    // cursor.
    if (delivered >= kPiece) {
      c->nextWrite = (c->nextWrite + kPiece) % kRing;
      wait(StreamingSoundPlayer::kStreamWait);
      continue;
    }

    // The data ends inside this piece (the fill zeroed the rest): let the
    // play cursor reach its end, then stop. Only a reposition cuts this
    // short; the next write offset stays so that a replay starts here.
    const uint32_t drainBytes = (c->nextWrite < play ? kRing : 0) + c->nextWrite + delivered - play;
    // From the play cursor to the end of the delivered audio, e.g. nextWrite 1000, delivered 300
    // and play 800 give 500 bytes, and 500 * 1000 / 176400 is 2 ms in integer division; a play
    // cursor past nextWrite adds the ring size for the wrap.
    const uint32_t drainMs = bytesPerSecond ? drainBytes * 1000u / bytesPerSecond : 0;
    // Only repositions, which SetPos bumps, end the drain early; a Play during the drain does not.
    const uint64_t seenRepositions = c->repositions;
    // From here WaitUntilStreamIdle returns at once.
    c->parked.store(true);
    c->wake.wait_until(lock, stop, std::chrono::steady_clock::now() + milliseconds(drainMs),
                       [&] { return c->repositions != seenRepositions; });
    if (stop.stop_requested()) break;
    // The ring is played looping, so it is stopped to keep it from playing on into pieces filled
    // earlier.
    if (SoundBufferRef h = weak.lock(); h && *h) (*h)->Stop();
    // Read only now, so a SetPos during the drain does not count; the thread parks until the next
    // Play, SetPos or container Stop, or a stop request.
    const uint64_t seen = c->wakeups;
    c->parked.store(true);
    c->wake.wait(lock, stop, [&] { return c->wakeups != seen; });
    c->parked.store(false);
  }
}

void FadeMain(std::stop_token stop, std::shared_ptr<Container> c, float target, uint32_t ms, float exponent,
              std::function<void()> done, std::shared_ptr<std::atomic<bool>> finished) {
  LiveThread live;
  // Steps 8 ms apart are heard as a smooth fade only when each comes on time.
  host::Process::SetCurrentThreadName("qv-fade");
  host::Process::SetCurrentThreadPriority(host::Process::ThreadPriority::TimeCritical);
  struct Finish {
    std::atomic<bool>& flag;
    // Runs on every return from FadeMain, early ones included, so RetireFade knows a join will not
    // wait long.
    ~Finish() { flag.store(true); }
  } finish{*finished};

  const std::weak_ptr<ComResourceRefDevice> weak = c->GetBuffer();
  // Starts from the current volume, which may be part way through an earlier fade.
  const float start = c->volume.load();
  const int64_t t0 = c->clock->NowMicroseconds();
  const int64_t end = t0 + int64_t(ms) * 1000;
  for (int64_t now = t0; now < end; now = c->clock->NowMicroseconds()) {
    // Elapsed time is cut to whole milliseconds by the integer division.
    const double elapsedMs = double((now - t0) / 1000);
    // With ms 1000, 500 ms elapsed and exponent 2, k is 0.25, so a fade from 1.0 to 0 stands at
    // 0.75; exponent 1 is linear.
    double k = std::pow(elapsedMs / double(ms), double(exponent));
    // A non-finite k (0 raised to a negative exponent is infinite) jumps to the target; any other
    // is clamped to [0, 1].
    k = std::isfinite(k) ? std::clamp(k, 0.0, 1.0) : 1.0;
    const float v = float((1.0 - k) * start + double(target) * k);
    SoundBufferRef holder = weak.lock();
    // When the buffer is gone or a stop was requested, it returns without setting the target or
    // calling done.
    if (!holder || stop.stop_requested()) return;
    c->volume.store(v);
    // Master is read at each step, so a master change during the fade is heard at once.
    ApplyVolume(holder, c->master.load() * v);
    holder.reset();
    if (!c->clock->Sleep(StreamingSoundPlayer::kFadeStep, stop)) return;
  }
  c->volume.store(target);
  if (SoundBufferRef holder = weak.lock()) ApplyVolume(holder, c->master.load() * target);
  // done runs on the fade thread, and only after a fade that ran to its end.
  if (done) done();
}

// Takes the container by value: the fade's callback may drop the last player, and
// with it the player's own pointer, before the new thread is recorded here.
void StartFade(std::shared_ptr<Container> c, float target, uint32_t ms, float exponent,
               const std::function<void()>& done) {
  // The previous fade is asked to stop before this one starts.
  c->RetireFade();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread t = StartThread(FadeMain, c, target, ms, exponent, done, finished);
    std::lock_guard lock(c->threadsLock);
    // Stored under threadsLock, where Stop and RetireFade look for it.
    c->fade = Container::Worker{std::move(t), std::move(finished)};
  } catch (const std::system_error&) {
    // No thread to be had: arrive at once.
    c->volume.store(target);
    // With no thread, the target is set at once and done runs on the calling thread.
    c->ApplyVolume();
    if (done) done();
  }
}

}  // namespace

std::shared_ptr<const SoundClock> SteadySoundClock() {
  // One clock, shared by every container that was given no clock of its own.
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

// ---------------------------------------------------------------- Container

Container::~Container() {
  // Stop ends the fades and the stream thread before the Ogg stream they read is cleared.
  Stop();
  ogg.Clear();
}

SoundBufferRef Container::GetBuffer() const {
  // A copy, so the caller keeps the buffer alive while using it even if Stop swaps the holder.
  std::lock_guard l(holderLock);
  return buffer_;
}

void Container::SetBuffer(SoundBufferRef buffer) {
  std::lock_guard l(holderLock);
  buffer_ = std::move(buffer);
}

void Container::ApplyVolume() { QV4::ApplyVolume(GetBuffer(), master.load() * volume.load()); }

// The running fade is only asked to stop and moved to retired, so a call from inside that fade's
// own callback never waits on itself; retired fades whose flag shows they finished are joined,
// which is brief.
void Container::RetireFade() {
  std::vector<Worker> done;
  {
    std::lock_guard l(threadsLock);
    if (fade.thread.joinable()) {
      fade.thread.request_stop();
      retired.push_back(std::move(fade));
      fade = Worker{};
    }
    for (auto it = retired.begin(); it != retired.end();) {
      if (it->finished && it->finished->load()) {
        done.push_back(std::move(*it));
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : done) JoinOrDetach(w.thread);
}

void Container::Stop() {
  std::vector<Worker> fades;
  {
    std::lock_guard l(threadsLock);
    // Every fade, retired or current, is taken out under threadsLock and joined outside it, so a
    // fade that calls back into the container while finishing is not blocked by the lock.
    fades = std::move(retired);
    retired.clear();
    fades.push_back(std::move(fade));
    fade = Worker{};
  }
  // All are asked to stop first, then joined, so they wind down together.
  for (auto& w : fades) w.thread.request_stop();
  for (auto& w : fades) JoinOrDetach(w.thread);

  // Swapping in the empty holder lets the stream thread's weak reference expire once the other
  // copies go.
  SetBuffer(GetEmptySoundBuffer());
  {
    std::lock_guard l(lock);
    // Bumped under the lock so a waiting stream thread sees the change.
    ++wakeups;
  }
  wake.notify_all();

  std::jthread s;
  {
    std::lock_guard l(threadsLock);
    s = std::move(stream);
  }
  // Asking the stream to stop also ends its waits; when no stream was started s is empty and both
  // calls do nothing.
  s.request_stop();
  JoinOrDetach(s);
}

// ---------------------------------------------------------------- player

StreamingSoundPlayer::StreamingSoundPlayer() : clock_(SteadySoundClock()) {}

// Stops the threads here, since they hold the container too and would otherwise keep it alive.
StreamingSoundPlayer::~StreamingSoundPlayer() {
  if (container_) container_->Stop();
  container_.reset();
}

bool StreamingSoundPlayer::Open(const std::string& name, const std::shared_ptr<ISound>& sound, bool loop) {
  // Every Open builds a fresh container, after stopping the previous one.
  if (container_) container_->Stop();
  container_ = std::make_shared<Container>();
  const auto c = container_;
  c->clock = clock_ ? clock_ : SteadySoundClock();
  // A failure at any step below drops the container, leaving the player closed.
  if (!c->ogg.Open(name, CurrentSoundPackages())) {
    container_.reset();
    return false;
  }
  c->sound = sound;
  SoundBufferRef holder;
  // A ring of kRingBytes in the stream's own rate and channels; with no sound system, or an empty
  // holder, the open fails.
  if (sound) sound->CreateBuffer(holder, kRingBytes, c->ogg.Rate(), uint32_t(c->ogg.Channels()));
  if (!holder || !*holder) {
    container_.reset();
    return false;
  }
  c->SetBuffer(holder);
  // The ".sfl" file is read only for a looping stream; a stream that plays once gets the defaults,
  // which make no loop.
  const LoopPoints points = loop ? ReadLoopPoints(name, c->ogg.Rate()) : LoopPoints{};
  try {
    // The thread fills the first piece at once, but the buffer is silent until Play.
    std::jthread t = StartThread(StreamMain, c, loop, points);
    std::lock_guard l(c->threadsLock);
    c->stream = std::move(t);
  } catch (const std::system_error&) {
    container_.reset();
    return false;
  }
  c->ApplyVolume();
  return true;
}

SoundBufferRef StreamingSoundPlayer::GetBuffer() const {
  return container_ ? container_->GetBuffer() : GetEmptySoundBuffer();
}

void StreamingSoundPlayer::Play() {
  // The local copy keeps the container alive through the call even if container_ is replaced.
  const auto c = container_;
  if (!c) return;
  // The ring is always played looping; the stream thread stops it when the data ends.
  if (SoundBufferRef h = c->GetBuffer(); h && *h) (*h)->Play(true);
  {
    std::lock_guard l(c->lock);
    ++c->wakeups;
    // New wakeups end a parked wait; parked is cleared at once so WaitUntilStreamIdle does not see
    // the old park.
    c->parked.store(false);
  }
  c->wake.notify_one();
}

void StreamingSoundPlayer::Close() {
  // Close ends the threads and frees the stream; Stop below only pauses.
  if (container_) container_->Stop();
  container_.reset();
}

void StreamingSoundPlayer::Stop() {
  if (!container_) return;
  // Only the buffer stops; the thread and the cursors stay, so Play resumes from here.
  if (SoundBufferRef h = container_->GetBuffer(); h && *h) (*h)->Stop();
}

void StreamingSoundPlayer::SetPos(uint32_t ms) {
  const auto c = container_;
  if (!c) return;
  {
    // Holding the lock means the stream thread is waiting, not filling, while the position and
    // cursors change.
    std::lock_guard l(c->lock);
    c->nextWrite = 0;
    c->lastFill = 0;
    if (SoundBufferRef h = c->GetBuffer(); h && *h) (*h)->SetCurrentPosition(0);
    // Both cursors and the play cursor go back to 0, so the next round refills from piece 0; 1500
    // ms becomes 1.5 s.
    ov_time_seek(c->ogg.File(), double(ms) * 0.001);
    // repositions cuts a drain short; wakeups frees a parked thread.
    ++c->repositions;
    ++c->wakeups;
    c->parked.store(false);
  }
  c->wake.notify_all();
}

void StreamingSoundPlayer::Fade(float target, uint32_t ms, float exponent) {
  // A non-finite target or exponent is ignored.
  if (!container_ || !std::isfinite(target) || !std::isfinite(exponent)) return;
  if (ms == 0) {
    // SetVolume also retires a running fade.
    SetVolume(target);
    return;
  }
  StartFade(container_, ClampVolume(target), ms, exponent, nullptr);
}

void StreamingSoundPlayer::FadeOut(uint32_t ms, float exponent, std::function<void()> done) {
  if (!container_) {
    // Nothing to fade; the caller still learns that it is over.
    if (done) done();
    return;
  }
  if (ms == 0) {
    SetVolume(0.0f);
    if (done) done();
    return;
  }
  // A non-finite exponent becomes 1, a linear fade.
  StartFade(container_, 0.0f, ms, std::isfinite(exponent) ? exponent : 1.0f, done);
}

float StreamingSoundPlayer::GetVolume() {
  // 1.0 when nothing is open.
  return container_ ? container_->master.load() * container_->volume.load() : 1.0f;
}

void StreamingSoundPlayer::SetVolume(float v) {
  if (!container_) return;
  // Retired first, so a running fade cannot overwrite the new volume.
  container_->RetireFade();
  container_->volume.store(ClampVolume(v));
  container_->ApplyVolume();
}

void StreamingSoundPlayer::SetMasterVolume(float v) {
  if (!container_) return;
  // No fade is retired: a fade reads master at each step.
  container_->master.store(ClampVolume(v));
  container_->ApplyVolume();
}

bool StreamingSoundPlayer::WaitUntilStreamIdle(milliseconds timeout) const {
  const auto c = container_;
  if (!c) return false;
  // Two more idle rounds ensure that at least one whole round began after this call; a parked
  // thread counts as idle at once.
  const uint64_t target = c->idleRounds.load() + 2;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (c->idleRounds.load() < target && !c->parked.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls each millisecond until the deadline, then gives false.
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

int StreamingSoundPlayer::LiveThreadCount() { return gLiveThreads.load(); }

}  // namespace QV4

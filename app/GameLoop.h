#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "app/FpsControl.h"

namespace Dal {

// Runs the game on two threads of its own: the update thread calls the update hook
// at 60 frames a second with catch-up, the draw thread prepares and draws a frame
// each time the update thread hands it one.
//
// Threads: Start, Stop and the hook setters belong to the UI thread, which also
// runs the init and exit hooks. The update thread runs the update hook; the draw
// thread runs prepare-draw and draw (the update thread does on one processor).
// Lock order: the loop lock before any lock the hooks take.
class GameLoop {
 public:
  using Hook = std::function<void()>;

  // What the loop takes from the machine; tests replace parts of it.
  struct Environment {
    unsigned processors;                        // 1 selects the single-thread drawing path
    PacerEnvironment pacer;                     // clock, yield and fast-forward key of both pacers
    std::function<void(int)> sleepMs;           // waits that many milliseconds
    std::chrono::milliseconds stopWait;         // how long Stop waits for each thread
    std::function<void()> serviceWhileWaiting;  // run by Stop between slices of its wait

    static Environment System();
  };

  GameLoop();
  explicit GameLoop(Environment environment);
  virtual ~GameLoop();
  GameLoop(const GameLoop&) = delete;
  GameLoop& operator=(const GameLoop&) = delete;

  void SetUpdateHook(Hook hook) { update_ = std::move(hook); }
  void SetInitHook(Hook hook) { init_ = std::move(hook); }
  void SetExitHook(Hook hook) { exit_ = std::move(hook); }
  void SetPrepareDrawHook(Hook hook) { prepareDraw_ = std::move(hook); }
  void SetDrawHook(Hook hook) { draw_ = std::move(hook); }

  // Runs the init hook on this thread, then starts the update and draw threads.
  int Start();
  // Asks both threads to end and waits up to stopWait for each. When both ended it
  // runs the exit hook and returns true. A thread still running is left behind:
  // the exit hook is skipped, since that thread may hold the loop lock or be inside
  // what the hook would tear down, and false tells the caller to end the process.
  bool Stop();

  int GetFps() const { return updatePacer_.GetFps(); }
  int GetFrameCount() const { return updatePacer_.GetFrameCount(); }
  int GetSkipFrameCount() const { return updatePacer_.GetSkipFrameCount(); }
  void SetFastForwardEnabled(bool enabled);

  bool IsRunning() const { return running_.load(); }
  std::uint64_t GetFrameCounter() const { return frameCounter_.load(); }
  int GetLiveThreadCount() const { return liveThreads_.load(); }

 protected:
  void UpdateThreadMain();
  void DrawThreadMain();

 private:
  // A manual-reset event: stays set until Reset, wakes every waiter.
  class FrameEvent {
   public:
    void Set();
    void Reset();
    void Wait();

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
  };

  // A thread with a timed join: std::thread cannot wait with a time-out.
  struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
  };

  void RunWorker(Worker& worker, void (GameLoop::*body)());
  bool WaitForWorker(Worker& worker, std::chrono::steady_clock::time_point deadline);
  // Waits for the next due update while the loop lock is held; false when stopping.
  bool StepUpdatePacer();

  Environment environment_;
  Worker updateThread_;
  Worker drawThread_;
  FrameEvent frameEvent_;
  std::mutex loopLock_;
  bool started_ = false;
  bool leftBehind_ = false;

  // Read by the other game thread without the lock.
  std::atomic<std::uint64_t> frameCounter_{0};
  std::atomic<bool> running_{false};
  std::atomic<int> liveThreads_{0};

  FpsControl updatePacer_;  // update thread only, apart from its counters
  FpsControl drawPacer_;    // draw thread only
  Hook update_;
  Hook init_;
  Hook exit_;
  Hook prepareDraw_;
  Hook draw_;
};

}  // namespace Dal

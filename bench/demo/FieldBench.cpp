// The demo's field under load: the program's entry in-process on the headless
// device, with the demo package and plug-in beside this program, paced in
// lockstep (update N, then draw N). A bench-only script (field_load.nut, run
// on the update thread between two updates) asks the game for the field once
// the title is up, and once the field runs adds 2,000 crystals and then a page
// of text. The update hook is timed every frame.
//
// The goal: the median update of 600 frames with both loads is at most 12% of
// a 16.67 ms frame. The split: the same median for the field as the game
// leaves it (cheap: its frames draw little) and, with --split, for the field
// with the crystals only (as dear as the loaded frames: on llvmpipe a frame
// with 2,000 crystals takes a good part of a second to draw).
//
// Each update waits for the draw before it, so the loaded frames' draws set
// the pace: on one core shared with two busy processes a run takes about an
// hour. Progress lines on standard error give the frame and the minutes so far.
// A run closed from outside (SIGINT, SIGTERM, a time limit, the desktop) says
// so and still prints what it measured until then.
//
// Usage: demo_field_bench [frames per measure, 600 by default] [--split].
// Exits 1 when the field never starts, a script reports an error or the run
// is closed from outside; the figure itself does not decide the exit code.
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "app/Scene.h"
#include "game/classes/GameClasses.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/window/Window.h"
#include "script/squirrel/squirrel.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kGoalShare = 0.12;
constexpr int kCrystals = 2000;
// Frames after a load before timing, so the first frames' one-off work (new
// actors entering the world, glyphs drawn into the cache) is not measured.
constexpr int kSettleFrames = 30;
// How long the game may take from boot to the field before the run is given up.
constexpr int kFieldDeadlineFrames = 3000;
// Measured frames between two progress lines.
constexpr int kProgressEvery = 100;

// The script's print goes to standard output; errors are kept to fail the run.
class ScriptOutput {
 public:
  static ScriptOutput& Get() {
    static ScriptOutput output;
    return output;
  }
  static void Install(HSQUIRRELVM vm) { sq_setprintfunc(vm, &Print, &Error); }
  std::string Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  void AddError(const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_ += text;
  }

 private:
  static std::string Format(const SQChar* format, va_list args) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
  }
  static void Print(HSQUIRRELVM, const SQChar* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    std::printf("script: %s\n", text.c_str());
  }
  static void Error(HSQUIRRELVM, const SQChar* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Get().AddError(text);
  }

  std::mutex mutex_;
  std::string errors_;
};

// Runs the load script's statements in the root table; false on a compile or runtime error.
bool RunScript(HSQUIRRELVM vm, const std::string& text, const char* name) {
  const SQInteger top = sq_gettop(vm);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, text.c_str(), static_cast<SQInteger>(text.size()), name, SQTrue));
  if (ok) {
    sq_pushroottable(vm);
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

// Calls the root function name with an optional integer; its result as a bool
// (false when the call fails or returns nothing true).
bool CallRoot(HSQUIRRELVM vm, const char* name, const SQInteger* argument = nullptr) {
  const SQInteger top = sq_gettop(vm);
  bool result = false;
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  if (SQ_SUCCEEDED(sq_get(vm, -2))) {
    sq_pushroottable(vm);
    if (argument) sq_pushinteger(vm, *argument);
    if (SQ_SUCCEEDED(sq_call(vm, argument ? 2 : 1, SQTrue, SQTrue))) {
      SQBool value = SQFalse;
      if (sq_gettype(vm, -1) == OT_BOOL && SQ_SUCCEEDED(sq_getbool(vm, -1, &value))) result = value == SQTrue;
    }
  } else {
    ScriptOutput::Get().AddError(std::string("the load script has no function ") + name + "\n");
  }
  sq_settop(vm, top);
  return result;
}

// What the update thread works through, one step a frame.
class LoadPlan {
 public:
  enum class Phase { Booting, Field, Crystals, CrystalsAndText, Done, Failed };

  LoadPlan(int frames, bool split) : frames_(frames), split_(split) {}

  // Update thread: the frame's step before the update hook runs. Returns whether
  // this frame's update is to be timed.
  bool BeforeUpdate(HSQUIRRELVM vm) {
    ++frame_;
    switch (phase_) {
      case Phase::Booting:
        if (!loaded_) {
          loaded_ = true;
          if (!RunScript(vm, script_, "field_load.nut")) return Fail("the load script does not run");
        }
        if (CallRoot(vm, "BenchFieldRunning")) {
          Progress("the field runs");
          return Enter(Phase::Field);
        }
        if (frame_ > kFieldDeadlineFrames) return Fail("the field did not start");
        return false;
      case Phase::Field:
      case Phase::Crystals:
      case Phase::CrystalsAndText:
        if (Measured() < frames_) return ++settled_ > kSettleFrames;
        if (phase_ == Phase::Field) {
          const SQInteger count = kCrystals;
          CallRoot(vm, "BenchAddCrystals", &count);
          Progress("crystals added");
          if (split_) return Enter(Phase::Crystals);
          CallRoot(vm, "BenchAddTextPage");
          Progress("text page added");
          return Enter(Phase::CrystalsAndText);
        }
        if (phase_ == Phase::Crystals) {
          CallRoot(vm, "BenchAddTextPage");
          Progress("text page added");
          return Enter(Phase::CrystalsAndText);
        }
        phase_ = Phase::Done;
        return false;
      case Phase::Done:
      case Phase::Failed:
        return false;
    }
    return false;
  }
  // Update thread: the time of a timed update.
  void Timed(double ms) {
    std::vector<double>& samples = samples_[static_cast<int>(phase_.load()) - 1];
    samples.push_back(ms);
    if (samples.size() % kProgressEvery == 0) {
      const std::string what = std::to_string(samples.size()) + " of " + std::to_string(frames_) + " measured";
      Progress(what.c_str());
    }
  }
  double Minutes() const {
    return std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - start_).count();
  }

  bool Finished() const { return phase_ == Phase::Done || phase_ == Phase::Failed; }
  Phase phase() const { return phase_; }
  const std::string& failure() const { return failure_; }
  int frame() const { return frame_; }
  // The samples of the field (0), with the crystals (1), and with both loads (2).
  std::vector<double> Samples(int measure) const { return samples_[measure]; }

  bool ReadScript() {
    std::ifstream in(QV_DEMO_LOAD_SCRIPT, std::ios::binary);
    script_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !script_.empty();
  }

 private:
  // A long run (the draws take most of it) tells where it is.
  void Progress(const char* what) const { std::fprintf(stderr, "frame %d (%.1f min): %s\n", frame_, Minutes(), what); }
  int Measured() const { return static_cast<int>(samples_[static_cast<int>(phase_.load()) - 1].size()); }
  bool Enter(Phase phase) {
    phase_ = phase;
    settled_ = 0;
    return false;
  }
  bool Fail(const char* why) {
    failure_ = why;
    phase_ = Phase::Failed;
    return false;
  }

  const int frames_;
  const bool split_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::string script_;
  bool loaded_ = false;
  int frame_ = 0;
  int settled_ = 0;
  std::atomic<Phase> phase_{Phase::Booting};  // read by the draw thread too
  std::string failure_;
  std::vector<double> samples_[3];
};

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2.0;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

void PrintFigures(const LoadPlan& plan, int frames, bool split) {
  const char* names[] = {"field", "+ 2000 crystals", split ? "+ page of text" : "+ both loads"};
  std::printf("update hook over %d frames each (share of a %.2f ms frame):\n", frames, kFrameMs);
  for (int i = 0; i < 3; ++i) {
    const std::vector<double> samples = plan.Samples(i);
    if (samples.empty()) continue;  // the crystals alone, without --split
    const double median = Median(samples);
    std::printf("  %-16s median %7.3f ms (%5.1f%%)  p90 %7.3f ms", names[i], median, 100.0 * median / kFrameMs,
                Percentile(samples, 0.9));
    if (static_cast<int>(samples.size()) < frames) std::printf("  (%zu frames only)", samples.size());
    std::printf("\n");
  }
  if (plan.Samples(2).empty()) return;
  const double share = Median(plan.Samples(2)) / kFrameMs;
  std::printf("goal: at most %.0f%% with both loads: %s\n", 100.0 * kGoalShare,
              share <= kGoalShare ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  // Headless, as the tests run.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  int frames = 600;
  bool split = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--split")
      split = true;
    else
      frames = std::max(1, std::atoi(argv[i]));
  }
  xmlInitParser();
  Corvel::InstallGameHooks();

  LoadPlan plan(frames, split);
  if (!plan.ReadScript()) {
    std::fprintf(stderr, "cannot read %s\n", QV_DEMO_LOAD_SCRIPT);
    return 1;
  }

  auto hooks = std::make_shared<CScene::Hooks>();
  hooks->lockstep = true;
  hooks->vmOpened = [](HSQUIRRELVM vm) { ScriptOutput::Install(vm); };
  hooks->soundDevice = host::audio::Device::CreateManual(44100, 512);
  hooks->keyDown = [](int) { return false; };
  host::WindowId window = 0;
  // Set by the draw thread when the bench ends the run itself.
  std::atomic<bool> closing{false};
  hooks->afterDraw = [&](const CScene::DrawnFrame&) {
    if (plan.Finished() && !closing.exchange(true)) host::PostMessage(window, host::wm::kClose, 0, 0);
  };

  app::EntryOptions options;
  options.endProcess = false;
  options.instanceLockName = "qv-demo-field-bench";
  options.stages.createScene = [&](GameWindow& gameWindow) {
    window = gameWindow.GetHandle();
    auto scene = std::make_shared<CScene>(&gameWindow, app::kClientWidth, app::kClientHeight, hooks);
    CScene* raw = scene.get();
    scene->SetUpdateHook([raw, &plan] {
      const bool timed = plan.BeforeUpdate(raw->GetVM());
      const auto start = std::chrono::steady_clock::now();
      raw->OnUpdate();
      const auto end = std::chrono::steady_clock::now();
      if (timed) plan.Timed(std::chrono::duration<double, std::milli>(end - start).count());
    });
    return app::MakeSceneHandle(std::move(scene));
  };

  const int exitCode = app::WinMain(options);
  const std::string errors = ScriptOutput::Get().Errors();
  if (exitCode == 0 && errors.empty() && !plan.Finished() && !closing.load()) {
    std::fprintf(stderr, "the run was closed from outside at frame %d after %.1f min; measured until then:\n",
                 plan.frame(), plan.Minutes());
    PrintFigures(plan, frames, split);
    return 1;
  }
  if (exitCode != 0 || plan.phase() != LoadPlan::Phase::Done || !errors.empty()) {
    std::fprintf(stderr, "the run failed at frame %d: %s (exit code %d)\n%s", plan.frame(),
                 plan.failure().empty() ? "it ended early" : plan.failure().c_str(), exitCode, errors.c_str());
    return 1;
  }

  PrintFigures(plan, frames, split);
  return 0;
}

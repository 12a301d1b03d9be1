// One game frame of 2,000 actors in one group and one World2D: each has a
// script update function, a 2-D controller over an in-memory take (one body,
// two target and one contact box), moves by a sweep against the others'
// target boxes, and is contact-tested (the group's cached contact test).
// The sequential update runs them. The goal: the frame takes at most 12% of
// a 16.67 ms frame on one core.
//
// ACTOR_BENCH_WARMUP sets the frames run before timing (30 by default; by
// frame 80 every pair stands pressed together).
//
// The split: the same actors with only their script functions (Null
// controllers, no world), with only their controllers (no script, no
// world), and the whole frame; Bullet's part is what the whole frame adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/classes/GameClasses.h"
#include "game/collision/World2D.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

namespace {

using namespace Corvel;

constexpr int kActors = 2000;
constexpr double kFrameMs = 1000.0 / 60.0;

Actor2DCollisionBox Box(float l, float t, float r, float b) {
  Actor2DCollisionBox box;
  box.center = btVector3((l + r + 1) * 0.5f, (t + b + 1) * 0.5f, 0);
  box.halfExtents = btVector3((r - l + 1) * 0.5f, (b - t + 1) * 0.5f, 1);
  return box;
}

enum class Parts { ScriptOnly, ControllerOnly, Whole };

struct Scene {
  explicit Scene(Parts parts) {
    InstallGameHooks();
    vm = OpenScriptVM();
    system = CreateSystem();
    Sqrat::Table corvel(vm);
    Sqrat::RootTable(vm).Bind("corvel", corvel);
    system->Attach(corvel);

    // A walking take: four frames of 2 game frames, looping.
    set = Sqrat::MakePooledShared<AnimationSet2D>();
    Actor2DTakeData& take = set->GetTakes().emplace_back();
    take.loop = 1;
    for (int i = 0; i < 4; ++i) {
      Actor2DFrameData& frame = take.frames.emplace_back();
      take.length += 200;
      frame.endTime = std::int16_t(take.length);
      frame.bodyBoxes.push_back(Box(-8, -32, 7, -1));
      frame.targetBoxes.push_back(Box(-8, -32, 7, -17));
      frame.targetBoxes.push_back(Box(-8, -16, 7, -1));
      frame.contactBoxes.push_back(Box(-10, -34, 9, 1));
    }
    set->SetMotion(0, &take);

    const std::string source = "return function() { if (x > 9000) vx = -1; else if (x < 100) vx = 1;\n return true; }";
    sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "update", SQTrue);
    sq_pushroottable(vm);
    sq_call(vm, 1, SQTrue, SQTrue);  // leaves the update function on top
    const SQInteger function = sq_gettop(vm);

    group = Sqrat::MakePooledShared<Actor2DGroup>();
    group->SetSystem(system);
    group->SetUpdateType(0);
    if (parts == Parts::Whole) group->SetWorld(world);
    for (int i = 0; i < kActors; ++i) {
      auto actor = Sqrat::MakePooledShared<Actor2D>(std::shared_ptr<ISystem>(system));
      Sqrat::PushInstanceShared(vm, actor);
      actor->SetInstance(vm, -1);
      group->AddActor(actor);
      sq_pop(vm, 1);
      if (parts == Parts::ScriptOnly) {
        actor->SetController(Sqrat::MakePooledShared<AnimationControllerNull>());
      } else {
        actor->SetController(Sqrat::MakePooledShared<AnimationController2D>(system, actor.get(), set));
      }
      // Pairs 40 apart on a grid: neighbours meet now and then.
      const float x = 100.0f + float(i % 100) * 90.0f + float(i % 2) * 40.0f;
      const float y = 100.0f + float(i / 100) * 400.0f;
      actor->Initialize(x, y, 1, Sqrat::Object(), Sqrat::Object());
      actor->SetMotion(0, 0);
      actor->vx = i % 2 ? -1.0f : 1.0f;
      if (parts != Parts::ControllerOnly) actor->SetCallback(Actor2D::Callback::Update, vm, function, 0);
      if (parts == Parts::Whole) {
        actor->collisionMask = 1;
        actor->callbackGroup = 1;
        actor->callbackMask = 1;
      }
    }
    sq_settop(vm, 0);
    group->Refresh();
  }

  ~Scene() {
    system->Shutdown();
    group.reset();
    sq_close(vm);
  }

  void Frame(bool contacts) {
    group->Update();
    if (contacts) group->CacheContactTest();
  }

  HSQUIRRELVM vm = nullptr;
  std::shared_ptr<System> system;
  std::shared_ptr<AnimationSet2D> set;
  std::shared_ptr<World2D> world = Sqrat::MakePooledShared<World2D>();
  std::shared_ptr<Actor2DGroup> group;
};

double gMs[3] = {0, 0, 0};

void Run(benchmark::State& state, Parts parts) {
  Scene scene(parts);
  const char* warm = std::getenv("ACTOR_BENCH_WARMUP");
  const int warmup = warm ? std::atoi(warm) : 30;
  for (int i = 0; i < warmup; ++i) scene.Frame(parts == Parts::Whole);  // warm the pools and caches
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.Frame(parts == Parts::Whole);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double ms = total / double(state.iterations());
  gMs[int(parts)] = ms;
  state.counters["frame_ms"] = ms;
  state.counters["pct_of_16.67ms"] = 100.0 * ms / kFrameMs;
}

void BM_ActorsScriptOnly(benchmark::State& state) { Run(state, Parts::ScriptOnly); }
void BM_ActorsControllerOnly(benchmark::State& state) { Run(state, Parts::ControllerOnly); }
void BM_ActorsWholeFrame(benchmark::State& state) { Run(state, Parts::Whole); }

BENCHMARK(BM_ActorsScriptOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorsControllerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorsWholeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gMs[2] > 0) {
    const double bullet = gMs[2] - gMs[0] - gMs[1];
    std::printf(
        "2,000 actors, one frame: script %.3f ms, controller %.3f ms, Bullet (moves, boxes, contacts) %.3f ms;"
        " whole %.3f ms = %.1f%% of 16.67 ms (goal 12%%)\n",
        gMs[0], gMs[1], bullet, gMs[2], 100.0 * gMs[2] / kFrameMs);
  }
  return 0;
}

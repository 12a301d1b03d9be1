// Controllers and the collision world under a game's load: 2,000 controllers
// updated once per frame, frames changing every 5 updates with 3 boxes
// rebuilt and re-entered in a World2D per change (goal: 4% of a 16.67 ms
// frame, 0.67 ms); World2D::Update over 4,000 boxes against Bullet's bare
// collision pass on the same world (goal: at most 1.1x).
#include "game/animation/AnimationControllers.h"
#include "game/collision/World2D.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

namespace {

using namespace Corvel;

Actor2DCollisionBox Box(float x, float y, float half) {
  Actor2DCollisionBox box;
  box.center = btVector3(x, y, 0);
  box.halfExtents = btVector3(half, half, 1);
  return box;
}

std::shared_ptr<AnimationSet2D> MakeSet() {
  auto set = std::make_shared<AnimationSet2D>();
  Actor2DTakeData& take = set->GetTakes().emplace_back();
  take.loop = 1;
  for (int f = 0; f < 8; ++f) {
    Actor2DFrameData& frame = take.frames.emplace_back();
    take.length += 500;
    frame.endTime = std::int16_t(take.length);
    frame.bodyBoxes.push_back(Box(0, -16, 8));
    frame.contactBoxes.push_back(Box(4 + f, -8, 6));
    frame.targetBoxes.push_back(Box(8 + f, -10, 10));
  }
  set->SetMotion(0, &take);
  return set;
}

void BM_Update2000Controllers(benchmark::State& state) {
  auto set = MakeSet();
  auto world = std::make_shared<World2D>();
  std::vector<std::shared_ptr<AnimationController2D>> controllers;
  for (int i = 0; i < 2000; ++i) {
    auto controller = std::make_shared<AnimationController2D>(nullptr, nullptr, set);
    AnimationController2D* raw = controller.get();
    controller->SetCollisionTransform(btVector3(float(i % 100) * 60, float(i / 100) * 60, 0),
                                      btMatrix3x3::getIdentity());
    // What an actor does on each frame change: its target boxes leave and re-enter the world.
    controller->SetFrameChangeHook([raw, w = world.get()] {
      raw->RemoveCollisionFromWorld(*w);
      raw->UpdateCollisionTransforms();
      raw->AddCollisionToWorld(*w, 1, -1);
    });
    controller->SetMotion(0, 0);
    controller->SetFrame(i % 5);  // one in five changes frame on each update
    controllers.push_back(std::move(controller));
  }
  for (auto _ : state) {
    for (auto& controller : controllers) controller->Update();
  }
  state.counters["world_objects"] = double(world->GetObjectCount());
}
BENCHMARK(BM_Update2000Controllers)->Unit(benchmark::kMicrosecond);

struct BoxField {
  std::shared_ptr<World2D> world = std::make_shared<World2D>();
  std::vector<std::shared_ptr<ActorCollisionData>> boxes;
  btTransform origin = btTransform::getIdentity();
  BoxField() {
    for (int i = 0; i < 4000; ++i) {
      auto data = std::make_shared<ActorCollisionData>(i, nullptr, &origin);
      data->SetBox(Box(float(i % 80) * 30, float(i / 80) * 30, 12), btVector3(1, 1, 1));
      data->UpdateWorldTransform();
      data->AddTo(*world, 1, -1);
      boxes.push_back(std::move(data));
    }
  }
};

void BM_World2DUpdate4000Boxes(benchmark::State& state) {
  BoxField field;
  for (auto _ : state) field.world->Update();
}
BENCHMARK(BM_World2DUpdate4000Boxes)->Unit(benchmark::kMicrosecond);

void BM_BareCollisionPass4000Boxes(benchmark::State& state) {
  BoxField field;
  for (auto _ : state) field.world->GetWorld()->performDiscreteCollisionDetection();
}
BENCHMARK(BM_BareCollisionPass4000Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();

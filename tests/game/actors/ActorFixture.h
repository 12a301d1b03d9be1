#pragma once
// Actor tests: a game VM whose package holds a take data file made by the
// take-data writer, with boxes. Boxes are (left, top, right, bottom) with the
// actor's origin at its feet: (-8, -32, 7, -1) spans x -8..8, y -32..0.
//
// Motions of "chara/a.dat":
//   0 walker: two 2-frame frames, looping; body, one target, one contact box
//     (all 16 x 32 over the origin); frame value 5 = 55, point 0 = (10, -20)
//   1 post: a 16 x 64 target box
//   2 step: a 100 x 6 target box
//   3 wall: a 10 x 10 target box
//   4 floor: a 1000 x 20 target box below the origin
//   5 chain: two one-frame takes, not looping (the second continues the first)
//   6 thin: a walker whose body is 4 x 4 and has no target box
#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/actors/Actor2DManager.h"
#include "game/collision/World2D.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/game/GameTestSupport.h"
#include "tests/platform/graphics/mesh/GraphicsFixture.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"
#include "tools/qvtake/TakeDataWriter.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvel::test {

using QV4::tools::TakeBoxDesc;
using QV4::tools::TakeDataDesc;
using QV4::tools::TakeFrameDesc;
using QV4::tools::TakeRecordDesc;

inline TakeBoxDesc BoxDesc(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) { return {l, t, r, b, 0}; }

inline TakeFrameDesc BoxFrame(std::int16_t duration, std::vector<TakeBoxDesc> targets,
                              std::optional<std::array<std::int32_t, 4>> body = std::nullopt,
                              std::vector<TakeBoxDesc> contacts = {}) {
  TakeFrameDesc f;
  f.duration = duration;
  QV4::tools::TakePieceDesc piece;
  piece.width = 4;
  piece.height = 4;
  f.pieces = {piece};
  f.targets = std::move(targets);
  f.contacts = std::move(contacts);
  f.body = body;
  return f;
}

inline TakeRecordDesc Record(std::int32_t key, std::vector<TakeFrameDesc> frames, bool loop = true) {
  TakeRecordDesc r;
  r.key = key;
  r.loop = loop ? 1 : 0;
  r.frames = std::move(frames);
  return r;
}

inline std::vector<std::uint8_t> ActorTakeFile() {
  const std::array<std::int32_t, 4> body{-8, -32, 7, -1};
  TakeFrameDesc walk = BoxFrame(2, {BoxDesc(-8, -32, 7, -1)}, body, {BoxDesc(-8, -32, 7, -1)});
  walk.values[5] = 55;
  walk.points[0] = {10, -20};
  walk.flags = {3, 4};
  TakeFrameDesc walk2 = walk;
  walk2.values[5] = 56;
  TakeDataDesc d;
  d.version = 6;
  d.textures = {"tex.png"};
  TakeRecordDesc chain2 = Record(-2, {BoxFrame(1, {})}, false);
  TakeRecordDesc walker = Record(0, {walk, walk2});
  walker.value0 = 7;
  d.records = {walker,
               Record(1, {BoxFrame(1, {BoxDesc(-8, -64, 7, -1)})}),
               Record(2, {BoxFrame(1, {BoxDesc(-50, -6, 49, -1)})}),
               Record(3, {BoxFrame(1, {BoxDesc(-5, -10, 4, -1)})}),
               Record(4, {BoxFrame(1, {BoxDesc(-500, 0, 499, 19)})}),
               Record(5, {BoxFrame(1, {})}, false),
               chain2,
               Record(6, {BoxFrame(1, {}, std::array<std::int32_t, 4>{-2, -4, 1, -1})})};
  return QV4::tools::WriteTakeData(d);
}

// Graphics made by the game VM load textures from packages.
struct ResourceFactoryFirst {
  ResourceFactoryFirst() { QV4::InstallResourceFactory(); }
};

class ActorVM : public ResourceFactoryFirst, public GameVM {
 protected:
  ActorVM() : package_({{"chara/a.dat", ActorTakeFile()}, {"chara/tex.png", QV4::test::SolidPng(16, 16, 0xFF00FF00)}}) {
    QV4::SetResourceFactoryMaker(nullptr);
  }

  // World, camera (0, 0, 1280, 720, every side group 8), group and manager
  // with the take file loaded.
  void Scene(bool sequential = false) {
    ASSERT_EQ(Run("w <- ::corvel.World2D(); cam <- ::corvel.Camera2D();"
                  "cam.left = 0; cam.top = 0; cam.right = 1280; cam.bottom = 720;"
                  "cam.groupLeft = 8; cam.groupRight = 8; cam.groupTop = 8; cam.groupBottom = 8;"
                  "g <- ::corvel.Actor2DGroup(); g.SetWorld(w); g.SetCamera(cam);"
                  "m <- ::corvel.Actor2DManager(); m.Init(g);" +
                  std::string(sequential ? "g.SetUpdateType(0);" : "")),
              "");
    ASSERT_TRUE(Eval<bool>("m.LoadAnimationData(\"chara/a.dat\", 0)"));
  }

  // An actor of motion m at (x, y) with extra initialiser code.
  std::string Make(const std::string& name, float x, float y, int motion, const std::string& code = "") {
    return Run(name + " <- m.CreateActor2D(" + std::to_string(x) + ", " + std::to_string(y) +
               ", 1, function(arg) { SetMotion(" + std::to_string(motion) + ", 0); " + code + " }, null);");
  }

  std::shared_ptr<Actor2D> Actor(const char* name) { return Native<Actor2D>(name); }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(Run("g.Update();"), "");
  }

  QV4::test::ScopedPackage package_;
};

// A one-way map object of the world (kind 7, index 5), as a tile map would
// add it: a box from (l, t) to (r, b), basis identity.
struct OneWayObject {
  OneWayObject(World2D& world, float l, float t, float r, float b) : record(5, nullptr, &parent) {
    record.kind = 7;
    Actor2DCollisionBox box;
    box.center = btVector3((l + r) * 0.5f, (t + b) * 0.5f, 0);
    box.halfExtents = btVector3((r - l) * 0.5f, (b - t) * 0.5f, 1);
    record.SetBox(box, btVector3(1, 1, 1));
    record.UpdateWorldTransform();
    added = record.AddTo(world, 1, -1);
  }
  btTransform parent = btTransform::getIdentity();
  ActorCollisionData record;
  bool added = false;
};

}  // namespace Corvel::test

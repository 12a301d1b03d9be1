// World2D: the Bullet world it builds, ray tests from scripts, objects added
// through it across Release and Init, the object limit and 16-bit filters.
#include "game/animation/AnimationControllers.h"
#include "game/collision/BoxSweep.h"
#include "game/collision/World2D.h"
#include "tests/game/GameTestSupport.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Corvel {
namespace {

// A 20 x 20 box object centred at (x, y), as an actor's target box.
std::shared_ptr<ActorCollisionData> BoxAt(float x, float y) {
  static const btTransform identity = btTransform::getIdentity();
  auto data = std::make_shared<ActorCollisionData>(0, nullptr, &identity);
  Actor2DCollisionBox box;
  box.center = btVector3(x, y, 0);
  box.halfExtents = btVector3(10, 10, 1);
  data->SetBox(box, btVector3(1, 1, 1));
  data->UpdateWorldTransform();
  return data;
}

using World2DScript = test::GameVM;

TEST_F(World2DScript, RayTests) {
  Run("w <- ::corvel.World2D(); hit <- ::corvel.Vector3(); hit.x = -1;"
      "from <- ::corvel.Vector3(); from.y = 100; to <- ::corvel.Vector3(); to.x = 200; to.y = 100;");
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, from, to, -1)"));  // fresh world
  auto world = Native<World2D>("w");
  ASSERT_NE(world, nullptr);
  auto box = BoxAt(100, 100);
  ASSERT_TRUE(box->AddTo(*world, 0x0004, -1));
  Run("w.Update();");

  EXPECT_TRUE(Eval<bool>("w.RayTest(hit, from, to, -1)"));
  EXPECT_NEAR(Eval<float>("hit.x"), 90.0f, 1e-3);
  EXPECT_NEAR(Eval<float>("hit.y"), 100.0f, 1e-3);
  Run("hit.x = -1;");
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, from, to, 0x0003)"));  // no shared bit
  EXPECT_EQ(Eval<float>("hit.x"), -1.0f);                        // untouched by a miss
  EXPECT_TRUE(Eval<bool>("w.RayTest(null, from, to, -1)"));
  EXPECT_TRUE(Eval<bool>("w.RayTest(null, from, to, 0x10004)"));  // only the low 16 bits count
  // Arguments of the wrong kind answer false and read nothing.
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, {x = 0, y = 100, z = 0}, to, -1)"));
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, from, \"to\", -1)"));
  EXPECT_FALSE(Eval<bool>("w.RayTest(7, from, to, -1)"));

  // Map calls are accepted and change nothing.
  Run("w.CreateCollisionByMap(null, 3); w.Clear(); w.RemoveCollisionByMap(1);");
  EXPECT_TRUE(Eval<bool>("w.RayTest(null, from, to, -1)"));

  // Released: no world, nothing hit; Init builds a fresh empty one.
  Run("w.Release();");
  EXPECT_EQ(world->GetWorld(), nullptr);
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, from, to, -1)"));
  Run("w.Update(); w.Init();");
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 0);
  EXPECT_FALSE(Eval<bool>("w.RayTest(hit, from, to, -1)"));
  EXPECT_FALSE(box->IsInWorld());
  box->RemoveFrom(*world);  // harmless: it is in no world
  box.reset();
  EXPECT_EQ(world->GetObjectCount(), 0u);
}

TEST(World2D, BuildsTheBulletWorldAndReleasesWhatWasAdded) {
  auto world = std::make_shared<World2D>();
  ASSERT_NE(world->GetWorld(), nullptr);
  EXPECT_EQ(world->GetWorld()->getGravity(), btVector3(0, 0, 0));
  auto a = BoxAt(0, 0), b = BoxAt(50, 0);
  ASSERT_TRUE(a->AddTo(*world, 1, 1));
  ASSERT_TRUE(b->AddTo(*world, 1, 1));
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 2);

  // Init on a built world releases first: the objects leave the old world.
  world->Init();
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 0);
  EXPECT_FALSE(a->IsInWorld());
  auto c = BoxAt(0, 0);
  ASSERT_TRUE(c->AddTo(*world, 1, 1));
  a.reset();  // an object of the old generation: its removal must not touch c
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 1);
  ASSERT_TRUE(a == nullptr && b->AddTo(*world, 1, 1));
  EXPECT_EQ(world->GetObjectCount(), 2u);

  // Objects outliving their world die safely.
  world.reset();
  b.reset();
  c.reset();
}

TEST(World2D, FiltersAreSixteenBitsSignExtended) {
  auto world = std::make_shared<World2D>();
  auto box = BoxAt(0, 0);
  ASSERT_TRUE(box->AddTo(*world, 0x18000, 0x7FFFF));
  const btBroadphaseProxy* proxy = box->object.getBroadphaseHandle();
  EXPECT_EQ(proxy->m_collisionFilterGroup, std::int32_t(0xFFFF8000));
  EXPECT_EQ(proxy->m_collisionFilterMask, -1);
  EXPECT_EQ(World2D::Filter16(0x7FFF), 0x7FFF);
  EXPECT_EQ(World2D::Filter16(0x12345), 0x2345);
}

TEST(World2D, RefusesObjectsPastTheHandleLimitAndTwiceTheSame) {
  auto world = std::make_shared<World2D>();
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  btBoxShape shape(btVector3(0.1f, 0.1f, 0.1f));
  for (std::size_t i = 0; i < World2D::kMaxObjects; ++i) {
    // Ascending, apart: each insertion into the sweep stops at once.
    auto& object = objects.emplace_back(std::make_unique<btCollisionObject>());
    object->setCollisionShape(&shape);
    object->getWorldTransform().setOrigin(btVector3(-1990.0f + float(i) * 0.8f, 0, 0));
    ASSERT_TRUE(world->AddObject(object.get(), 1, 1)) << i;
  }
  btCollisionObject extra;
  extra.setCollisionShape(&shape);
  EXPECT_FALSE(world->AddObject(&extra, 1, 1));
  EXPECT_FALSE(world->AddObject(objects[0].get(), 1, 1));
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), int(World2D::kMaxObjects));
  world->Release();
  EXPECT_EQ(world->GetObjectCount(), 0u);
}

// A plain Bullet world with its default dispatch and a dbvt broadphase: what
// World2D's answers are compared with.
struct PlainWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &configuration};
};

// Every contact point a contact test reports, by the object met. Which pair
// comes first carries no meaning; the points of one pair keep their order.
struct PointList : btCollisionWorld::ContactResultCallback {
  struct Point {
    btVector3 position, normal, positionOnA, localA, localB;
    btScalar depth, friction, restitution;
    bool queryFirst;  // the query object came as the first of the pair
    bool operator==(const Point& other) const {
      return position == other.position && normal == other.normal && depth == other.depth &&
             positionOnA == other.positionOnA && localA == other.localA && localB == other.localB &&
             friction == other.friction && restitution == other.restitution && queryFirst == other.queryFirst;
    }
  };
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    const bool queryFirst = a->getCollisionObject() == query;
    const btCollisionObject* other = queryFirst ? b->getCollisionObject() : a->getCollisionObject();
    byObject[other].push_back(Point{cp.getPositionWorldOnB(), cp.m_normalWorldOnB, cp.getPositionWorldOnA(),
                                    cp.m_localPointA, cp.m_localPointB, cp.getDistance(), cp.m_combinedFriction,
                                    cp.m_combinedRestitution, queryFirst});
    ++count;
    return 0;
  }
  // Refuses the objects of refused, as an actor's test refuses its own boxes.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return ContactResultCallback::needsCollision(proxy) &&
           !refused.count(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
  explicit PointList(const btCollisionObject* query, int mask = -1) : query(query) { m_collisionFilterMask = mask; }
  const btCollisionObject* query;
  std::set<const btCollisionObject*> refused;
  std::map<const btCollisionObject*, std::vector<Point>> byObject;
  std::size_t count = 0;
};

// The same pairs with the same points, pair by pair; sameObjects when both
// lists come from one world, else twinOf maps a's objects to b's.
void ExpectSamePoints(const PointList& a, const PointList& b,
                      const std::map<const btCollisionObject*, const btCollisionObject*>& twinOf,
                      const std::string& step) {
  EXPECT_EQ(a.count, b.count) << step;
  EXPECT_EQ(a.byObject.size(), b.byObject.size()) << step;
  for (const auto& [object, points] : a.byObject) {
    auto twin = twinOf.find(object);
    auto match = b.byObject.find(twin == twinOf.end() ? object : twin->second);
    if (match == b.byObject.end()) {
      ADD_FAILURE() << step << ": a pair the other test does not report";
      continue;
    }
    EXPECT_TRUE(points == match->second) << step;
  }
}

// The contacts of query in ours and in theirs (a plain Bullet world whose
// objects twin ours: twinOf maps ours to theirs) are the same points pair by
// pair, through the Bullet world's contactTest and through World2D's own.
// Returns how many points.
std::size_t ExpectSameContacts(World2D& ours, btCollisionWorld& theirs, btCollisionObject& query,
                               const std::map<const btCollisionObject*, const btCollisionObject*>& twinOf,
                               const std::string& step, int mask = -1) {
  // A query object in our world is its twin in theirs.
  auto twinQuery = twinOf.find(&query);
  btCollisionObject* theirQuery =
      twinQuery == twinOf.end() ? &query : const_cast<btCollisionObject*>(twinQuery->second);
  PointList a(&query, mask), b(theirQuery, mask), direct(&query, mask);
  ours.GetWorld()->contactTest(&query, a);
  theirs.contactTest(theirQuery, b);
  ours.ContactTest(&query, direct);
  ExpectSamePoints(a, b, twinOf, step + " (Bullet's test)");
  ExpectSamePoints(direct, b, twinOf, step + " (World2D's test)");
  return a.count;
}

// Contact tests answer what Bullet's own narrow phase answers, also when the
// same boxes are tested again unmoved (answered from memory) and after one
// of them moves, turns or changes size.
TEST(World2D, ContactTestsOfUnmovedBoxesAnswerAsTheNarrowPhase) {
  auto world = std::make_shared<World2D>();
  PlainWorld twinWorld;
  btCollisionWorld& plain = twinWorld.world;

  // Each box has a twin in the plain world: same shape, same place.
  auto query = BoxAt(0, 0);
  std::shared_ptr<ActorCollisionData> boxes[] = {BoxAt(15, 0), BoxAt(0, 30), BoxAt(-12, 8)};
  btCollisionObject twins[3];
  auto sync = [&] {
    for (int i = 0; i < 3; ++i) {
      twins[i].setWorldTransform(boxes[i]->object.getWorldTransform());
      world->GetWorld()->updateSingleAabb(&boxes[i]->object);
      plain.updateSingleAabb(&twins[i]);
    }
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(boxes[i]->AddTo(*world, 1, -1));
    twins[i].setCollisionShape(boxes[i]->shape.get());
    twins[i].setWorldTransform(boxes[i]->object.getWorldTransform());
    plain.addCollisionObject(&twins[i], 1, -1);
  }
  std::map<const btCollisionObject*, const btCollisionObject*> twinOf;
  for (int i = 0; i < 3; ++i) twinOf[&boxes[i]->object] = &twins[i];
  auto compare = [&](const char* step) -> std::size_t {
    return ExpectSameContacts(*world, plain, query->object, twinOf, step);
  };
  EXPECT_EQ(compare("first"), 2u);  // the first and third boxes overlap the query box
  compare("unmoved");
  compare("unmoved again");

  boxes[0]->object.getWorldTransform().getOrigin() += btVector3(-2, 1, 0);
  sync();
  compare("first box moved");

  query->object.getWorldTransform().getBasis().setEulerZYX(0, 0, 0.3f);
  compare("query box turned");

  boxes[2]->shape->setLocalScaling(btVector3(3, 3, 1));
  sync();
  compare("third box grown");
  compare("third box grown, unmoved");

  boxes[1]->object.getWorldTransform().setOrigin(btVector3(0, 100, 0));
  sync();
  EXPECT_EQ(compare("second box far"), 2u);
  for (auto& twin : twins) plain.removeCollisionObject(&twin);
}

// A crowd of walking boxes: how many, their sizes, where.
struct WalkCase {
  const char* name;
  int boxes;
  float halfMin, halfMax;  // of most boxes
  int largeEvery;          // every this many boxes is large (0: none)
  float largeHalf;         // half extent of the large ones
  float place;             // the crowd stands around (place, place)
};

// Boxes walking, a few of them jumping, and queries each frame: contact
// tests meet the same pairs with the same points as in a plain Bullet world
// holding their twins, sweeps (short steps and long casts) and rays stop at
// the same fraction. The world files its boxes by volumes of its own, grown
// along each box's walk, in grid cells or (large ones, crowded queries) a
// tree; what a query meets must not depend on them.
void WalkAndCompare(const WalkCase& scene) {
  SCOPED_TRACE(scene.name);
  auto world = std::make_shared<World2D>();
  PlainWorld twinWorld;
  btCollisionWorld& plain = twinWorld.world;

  std::mt19937 random(7);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const int kBoxes = scene.boxes;
  const btVector3 place(scene.place, scene.place, 0);
  std::vector<std::shared_ptr<ActorCollisionData>> boxes;
  std::vector<btVector3> velocity;
  std::vector<std::unique_ptr<btCollisionObject>> twins;
  std::map<const btCollisionObject*, const btCollisionObject*> twinOf;
  static const btTransform identity = btTransform::getIdentity();
  for (int i = 0; i < kBoxes; ++i) {
    auto& box = boxes.emplace_back(std::make_shared<ActorCollisionData>(0, nullptr, &identity));
    Actor2DCollisionBox shape;
    shape.center = btVector3(uniform(-100, 100), uniform(-100, 100), 0) + place;
    const bool large = scene.largeEvery && i % scene.largeEvery == 0;
    const float lo = large ? scene.largeHalf * 0.5f : scene.halfMin, hi = large ? scene.largeHalf : scene.halfMax;
    shape.halfExtents = btVector3(uniform(lo, hi), uniform(lo, hi), 1);
    box->SetBox(shape, btVector3(1, 1, 1));
    box->UpdateWorldTransform();
    ASSERT_TRUE(box->AddTo(*world, 1, -1));
    // Most walk a unit or so a frame, some stand, some run.
    const float speed = i % 5 == 0 ? 0.0f : i % 7 == 0 ? 6.0f : 1.0f;
    velocity.emplace_back(uniform(-speed, speed), uniform(-speed, speed), 0);
    auto& twin = twins.emplace_back(std::make_unique<btCollisionObject>());
    twin->setCollisionShape(box->shape.get());
    twin->setWorldTransform(box->object.getWorldTransform());
    plain.addCollisionObject(twin.get(), 1, -1);
    twinOf[&box->object] = twin.get();
  }
  btBox2dShape cast(btVector3(4, 4, 0.5f));
  cast.setMargin(0);

  std::size_t contacts = 0, hits = 0;
  for (int frame = 0; frame < 80; ++frame) {
    for (int i = 0; i < kBoxes; ++i) {
      btVector3& origin = boxes[i]->object.getWorldTransform().getOrigin();
      if (uniform(0, 1) < 0.02f) {
        origin = btVector3(uniform(-100, 100), uniform(-100, 100), 0) + place;  // a jump
      } else {
        origin += velocity[i];
        for (int k = 0; k < 2; ++k)
          if (std::abs(origin[k] - place[k]) > 110) velocity[i][k] = -velocity[i][k];
      }
      ASSERT_TRUE(world->RefreshObject(&boxes[i]->object, world->GetGeneration(), 1, -1));
      twins[i]->setWorldTransform(boxes[i]->object.getWorldTransform());
      plain.updateSingleAabb(twins[i].get());
    }
    for (int i = frame % 6; i < kBoxes; i += 6) {
      const std::string step = "frame " + std::to_string(frame) + " box " + std::to_string(i);
      contacts += ExpectSameContacts(*world, plain, boxes[i]->object, twinOf, step);
      const btVector3 from = boxes[i]->object.getWorldTransform().getOrigin();
      for (const btVector3& to : {from + velocity[i] * 2, from + velocity[i] * 40, from + btVector3(150, -90, 0)}) {
        btCollisionWorld::ClosestConvexResultCallback ours(from, to), theirs(from, to);
        SweepBox(*world->GetWorld(), cast, btTransform(identity.getBasis(), from), btTransform(identity.getBasis(), to),
                 ours);
        SweepBox(plain, cast, btTransform(identity.getBasis(), from), btTransform(identity.getBasis(), to), theirs);
        EXPECT_EQ(ours.hasHit(), theirs.hasHit()) << step;
        EXPECT_EQ(ours.m_closestHitFraction, theirs.m_closestHitFraction) << step;
        hits += ours.hasHit();

        btCollisionWorld::ClosestRayResultCallback ray(from, to), plainRay(from, to);
        world->GetWorld()->rayTest(from, to, ray);
        plain.rayTest(from, to, plainRay);
        EXPECT_EQ(ray.m_closestHitFraction, plainRay.m_closestHitFraction) << step;
      }
    }
  }
  // The walk met plenty of pairs and hits.
  EXPECT_GT(contacts, 100u);
  EXPECT_GT(hits, 100u);
  for (auto& twin : twins) plain.removeCollisionObject(twin.get());
}

TEST(World2D, WalkingBoxesAnswerAsAPlainBulletWorld) {
  const WalkCase cases[] = {
      {"small boxes", 60, 2, 15, 0, 0, 0},
      {"some boxes cover many cells", 60, 2, 15, 6, 160, 0},
      {"so many large boxes that queries walk the tree", 120, 2, 15, 3, 160, 0},
      {"boxes the size of a cell", 60, 30, 34, 0, 0, -64},
      {"crowded: one query meets dozens of boxes", 80, 20, 40, 0, 0, 0},
      {"far from the origin", 60, 2, 15, 0, 0, 40000},
  };
  for (const WalkCase& scene : cases) WalkAndCompare(scene);
}

// World2D's own contact test on random worlds of boxes (turned and mirrored
// ones among them) and shapes that are not boxes, in two groups: for box
// and other queries, in the world or not, with masks, refused objects and a
// distance threshold, asked twice (the second answer from memory), the same
// points as the plain Bullet world's contact test.
TEST(World2D, OwnContactTestsAnswerAsAPlainBulletWorld) {
  std::mt19937 random(11);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  std::size_t points = 0, boxPairs = 0;
  for (int round = 0; round < 6; ++round) {
    auto world = std::make_shared<World2D>();
    PlainWorld twinWorld;
    btCollisionWorld& plain = twinWorld.world;
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects, twins;
    std::map<const btCollisionObject*, const btCollisionObject*> twinOf;
    auto shapeOf = [&](int kind) -> btCollisionShape* {
      if (kind == 0) {
        auto box = std::make_unique<btBox2dShape>(btVector3(1, 1, 1));
        box->setMargin(0);
        box->setLocalScaling(btVector3(uniform(2, 12), uniform(2, 12), 1));
        shapes.push_back(std::move(box));
      } else if (kind == 1) {
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(uniform(2, 8), uniform(2, 8), 1)));
      } else {
        shapes.push_back(std::make_unique<btSphereShape>(uniform(2, 8)));
      }
      return shapes.back().get();
    };
    auto placed = [&](int turn) {
      btMatrix3x3 basis = btMatrix3x3::getIdentity();
      if (turn == 1) basis[0][0] = -1;  // mirrored
      if (turn == 2) basis.setEulerZYX(0, 0, uniform(-1, 1));
      return btTransform(basis, btVector3(uniform(-40, 40), uniform(-40, 40), 0));
    };
    for (int i = 0; i < 40; ++i) {
      const int kind = i % 8 == 0 ? 1 : i % 8 == 1 ? 2 : 0;
      btCollisionShape* shape = shapeOf(kind);
      const btTransform at = placed(i % 5 == 0 ? 2 : i % 3 == 0 ? 1 : 0);
      const int group = i % 4 == 0 ? 2 : 1;
      auto& object = objects.emplace_back(std::make_unique<btCollisionObject>());
      object->setCollisionShape(shape);
      object->setWorldTransform(at);
      ASSERT_TRUE(world->AddObject(object.get(), group, -1));
      auto& twin = twins.emplace_back(std::make_unique<btCollisionObject>());
      twin->setCollisionShape(shape);
      twin->setWorldTransform(at);
      plain.addCollisionObject(twin.get(), group, -1);
      twinOf[object.get()] = twin.get();
    }
    for (int q = 0; q < 40; ++q) {
      const std::string step = "round " + std::to_string(round) + " query " + std::to_string(q);
      // Objects of the world query as themselves; others are outside both.
      btCollisionObject outside;
      btCollisionObject* query = objects[q].get();
      if (q % 6 == 5) {
        outside.setCollisionShape(shapeOf(q % 12 == 5 ? 2 : 0));
        outside.setWorldTransform(placed(q % 3));
        query = &outside;
      }
      auto twinQuery = twinOf.find(query);
      const btCollisionObject* theirQuery = twinQuery == twinOf.end() ? query : twinQuery->second;
      const int mask = q % 3 == 0 ? 1 : -1;
      const btScalar threshold = q % 4 == 3 ? btScalar(3) : btScalar(0);
      for (const char* pass : {"", " again"}) {
        PointList theirs(theirQuery, mask), ours(query, mask);
        theirs.m_closestDistanceThreshold = ours.m_closestDistanceThreshold = threshold;
        if (q % 7 == 0) {
          ours.refused.insert(objects[(q + 1) % 40].get());
          theirs.refused.insert(twins[(q + 1) % 40].get());
        }
        plain.contactTest(const_cast<btCollisionObject*>(theirQuery), theirs);
        world->ContactTest(query, ours);
        ExpectSamePoints(ours, theirs, twinOf, step + pass);
        points += ours.count;
        for (const auto& [object, list] : ours.byObject)
          boxPairs += query->getCollisionShape()->getShapeType() == BOX_2D_SHAPE_PROXYTYPE &&
                      object->getCollisionShape()->getShapeType() == BOX_2D_SHAPE_PROXYTYPE;
      }
    }
    for (auto& twin : twins) plain.removeCollisionObject(twin.get());
  }
  // Plenty of pairs met, box pairs and others.
  EXPECT_GT(points, 200u);
  EXPECT_GT(boxPairs, 100u);
  EXPECT_GT(points, boxPairs + 50);
}

// A result callback that runs contact tests of its own (through either
// test) while the outer one hands over remembered or fresh points: both
// answer as the plain Bullet world, and nothing the outer test reads moves.
TEST(World2D, ContactTestsRunFromResultCallbacksAnswerAsAPlainBulletWorld) {
  auto world = std::make_shared<World2D>();
  PlainWorld twinWorld;
  btCollisionWorld& plain = twinWorld.world;
  // A crowd of overlapping boxes: every test meets many new pairs.
  std::vector<std::shared_ptr<ActorCollisionData>> boxes;
  std::vector<std::unique_ptr<btCollisionObject>> twins;
  std::map<const btCollisionObject*, const btCollisionObject*> twinOf;
  for (int i = 0; i < 48; ++i) {
    auto& box = boxes.emplace_back(BoxAt(float(i % 8) * 6, float(i / 8) * 6));
    ASSERT_TRUE(box->AddTo(*world, 1, -1));
    auto& twin = twins.emplace_back(std::make_unique<btCollisionObject>());
    twin->setCollisionShape(box->shape.get());
    twin->setWorldTransform(box->object.getWorldTransform());
    plain.addCollisionObject(twin.get(), 1, -1);
    twinOf[&box->object] = twin.get();
  }
  struct Nesting : PointList {
    Nesting(const btCollisionObject* query, std::function<void()> inner) : PointList(query), inner(std::move(inner)) {}
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int p0, int i0,
                             const btCollisionObjectWrapper* b, int p1, int i1) override {
      inner();
      return PointList::addSingleResult(cp, a, p0, i0, b, p1, i1);
    }
    std::function<void()> inner;
  };
  int next = 1;
  std::size_t innerPoints = 0;
  auto inner = [&] {
    btCollisionObject& query = boxes[std::size_t(next)]->object;
    next = next % 47 + 1;
    PointList ours(&query), theirs(twinOf[&query]);
    if (next % 2) {
      world->ContactTest(&query, ours);
    } else {
      world->GetWorld()->contactTest(&query, ours);
    }
    plain.contactTest(const_cast<btCollisionObject*>(twinOf[&query]), theirs);
    ExpectSamePoints(ours, theirs, twinOf, "inner test");
    innerPoints += ours.count;
  };
  for (const char* pass : {"fresh", "remembered"}) {
    for (int via = 0; via < 2; ++via) {
      Nesting ours(&boxes[0]->object, inner);
      PointList theirs(twinOf[&boxes[0]->object]);
      if (via == 0) {
        world->ContactTest(&boxes[0]->object, ours);
      } else {
        world->GetWorld()->contactTest(&boxes[0]->object, ours);
      }
      plain.contactTest(const_cast<btCollisionObject*>(twinOf[&boxes[0]->object]), theirs);
      ExpectSamePoints(ours, theirs, twinOf, std::string(pass) + (via ? " through Bullet's test" : ""));
      EXPECT_GT(ours.count, 3u);
    }
  }
  EXPECT_GT(innerPoints, 50u);
  for (auto& twin : twins) plain.removeCollisionObject(twin.get());
}

// A refresh only touches an object this world holds now, added in the
// generation given with exactly those filters.
TEST(World2D, RefreshesOnlyObjectsItHolds) {
  auto world = std::make_shared<World2D>();
  auto other = std::make_shared<World2D>();
  auto a = BoxAt(0, 0), b = BoxAt(50, 0), c = BoxAt(100, 0), stranger = BoxAt(0, 50);
  ASSERT_TRUE(a->AddTo(*world, 1, -1));
  ASSERT_TRUE(b->AddTo(*world, 1, -1));
  ASSERT_TRUE(c->AddTo(*world, 1, -1));
  ASSERT_TRUE(stranger->AddTo(*other, 1, -1));
  const std::uint64_t generation = world->GetGeneration();
  btCollisionObject never;

  EXPECT_TRUE(world->RefreshObject(&b->object, generation, 1, -1));
  EXPECT_TRUE(world->RefreshObject(&b->object, generation, 0x10001, 0xFFFF));  // cut to 16 bits: the same
  EXPECT_FALSE(world->RefreshObject(&b->object, generation, 2, -1));
  EXPECT_FALSE(world->RefreshObject(&b->object, generation, 1, 3));
  EXPECT_FALSE(world->RefreshObject(&b->object, generation + 1, 1, -1));
  EXPECT_FALSE(world->RefreshObject(&never, generation, 1, -1));
  EXPECT_FALSE(world->RefreshObject(&stranger->object, generation, 1, -1));
  // The bounds follow the object.
  b->object.getWorldTransform().setOrigin(btVector3(50, 200, 0));
  ASSERT_TRUE(world->RefreshObject(&b->object, generation, 1, -1));
  btVector3 lo, hi;
  world->GetWorld()->getBroadphase()->getAabb(b->object.getBroadphaseHandle(), lo, hi);
  EXPECT_NEAR(lo.y(), 190, 0.1f);
  // Exactly the bounds the Bullet world's own update gives.
  world->GetWorld()->updateSingleAabb(&b->object);
  btVector3 bulletLo, bulletHi;
  world->GetWorld()->getBroadphase()->getAabb(b->object.getBroadphaseHandle(), bulletLo, bulletHi);
  EXPECT_TRUE(lo == bulletLo && hi == bulletHi);

  // Removed (waiting, then carried out): no longer refreshed; the others are,
  // wherever the removal moved them in the world's array.
  a->RemoveFrom(*world);
  EXPECT_FALSE(world->RefreshObject(&a->object, generation, 1, -1));
  EXPECT_TRUE(world->RefreshObject(&c->object, generation, 1, -1));
  world->GetWorld();
  EXPECT_FALSE(world->RefreshObject(&a->object, generation, 1, -1));
  EXPECT_TRUE(world->RefreshObject(&b->object, generation, 1, -1));
  EXPECT_TRUE(world->RefreshObject(&c->object, generation, 1, -1));

  // Released and rebuilt: nothing from before.
  world->Init();
  EXPECT_FALSE(world->RefreshObject(&c->object, generation, 1, -1));
  EXPECT_FALSE(world->RefreshObject(&c->object, world->GetGeneration(), 1, -1));
}

}  // namespace
}  // namespace Corvel

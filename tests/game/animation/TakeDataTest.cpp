// Take data files written by the project's writer, read from a package into
// animation sets: versions, chains and aliases, frame timing, piece geometry,
// boxes and points, extended takes, and damaged files refused with the set
// unchanged.
#include "tests/game/animation/TakeDataFixture.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Corvel {
namespace {

using namespace QV4::tools;
using host::gpu::Vec3Transform;
using host::gpu::Vector3;
using test::TakeDataTest;

// Builds a frame record lasting duration game frames, with no pieces unless some are given.
TakeFrameDesc Frame(std::int16_t duration, std::vector<TakePieceDesc> pieces = {}) {
  TakeFrameDesc f;
  f.duration = duration;
  f.pieces = std::move(pieces);
  return f;
}

// A record keyed by take id; key -2 marks a continuation of the take before it, as the tests below
// use it.
TakeRecordDesc Take(std::int32_t key, std::vector<TakeFrameDesc> frames) {
  TakeRecordDesc r;
  r.key = key;
  r.frames = std::move(frames);
  return r;
}

// Key -1 marks an alias record: newId is made to name the take already known as existing.
TakeRecordDesc Alias(std::int32_t newId, std::int32_t existing) {
  TakeRecordDesc r;
  r.key = -1;
  r.aliasNew = newId;
  r.aliasExisting = existing;
  return r;
}

// The tests use kind 0 for a doubled rectangle and kind 1 for a plain one, and give the scale,
// rotation, blend and colour fields to kind-2 pieces.
TakePieceDesc Piece(std::int16_t w, std::int16_t h, std::int16_t ox, std::int16_t oy, std::uint8_t kind) {
  TakePieceDesc p;
  p.width = w;
  p.height = h;
  p.offsetX = ox;
  p.offsetY = oy;
  p.kind = kind;
  return p;
}

// One texture, one record (key 0): a take of one frame with one kind-1 piece.
TakeDataDesc Minimal(std::uint8_t version) {
  // The version decides which set types accept the written file.
  TakeDataDesc d;
  d.version = version;
  d.textures = {"tex.png"};
  d.records = {Take(0, {Frame(3, {Piece(2, 2, 0, 0, 1)})})};
  return d;
}

// The rectangle a piece covers: its quad's corners through the piece matrix.
struct Box2 {
  float x0, y0, x1, y1;
};
// Only two opposite corners are transformed and min/max orders them, so the result is the covered
// box for pieces that are scaled or mirrored but not turned.
Box2 Covered(const Actor2DSpritePiece& piece, float w, float h) {
  const auto& m = piece.sprite.GetWorld();
  Vector3 a = Vec3Transform({0, 0, 0}, m), b = Vec3Transform({w, h, 0}, m);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Each version is written as an empty file and read by both set types: 5 only by AnimationSet2D, 6
// by both, 7, 8 and 127 only by AnimationSet2DEx, 128 and 4 by neither.
TEST_F(TakeDataTest, VersionByteChoosesTheReader) {
  // Appended, not "v" + ...: GCC 12 reports a false -Wrestrict there (GCC bug 105329).
  const auto fileName = [](int version) { return std::string("v").append(std::to_string(version)).append(".dat"); };
  std::vector<QV4::test::PackageFile> files;
  for (int v : {5, 6, 7, 8, 127, 128, 4}) {
    TakeDataDesc d;
    d.version = std::uint8_t(v);
    files.push_back({fileName(v), WriteTakeData(d)});
  }
  QV4::test::ScopedPackage package(files);
  struct Case {
    int version;
    bool base, extended;
  } cases[] = {{5, true, false},   {6, true, true},     {7, false, true}, {8, false, true},
               {127, false, true}, {128, false, false}, {4, false, false}};
  for (const auto& c : cases) {
    const std::string name = fileName(c.version);
    // A fresh set per load keeps one version's result from affecting another.
    EXPECT_EQ(MakeSet<AnimationSet2D>()->Load(name.c_str(), nullptr), c.base) << c.version;
    EXPECT_EQ(MakeSet<AnimationSet2DEx>()->Load(name.c_str(), nullptr), c.extended) << c.version;
  }
  // A name absent from the package fails.
  EXPECT_FALSE(MakeSet<AnimationSet2D>()->Load("none.dat", nullptr));
}

// The same one-take description comes out three bytes longer when written as version 7.
TEST_F(TakeDataTest, MinimalFileIs250BytesAnd253AsVersion7) {
  const auto v6 = WriteTakeData(Minimal(6));
  const auto v7 = WriteTakeData(Minimal(7));
  EXPECT_EQ(v6.size(), 250u);
  EXPECT_EQ(v7.size(), 253u);
  QV4::test::ScopedPackage package(
      {{"chara/a6.dat", v6}, {"chara/a7.dat", v7}, {"chara/tex.png", QV4::test::SolidPng(4, 4, 0xFFFF0000)}});
  for (const char* name : {"chara/a6.dat", "chara/a7.dat"}) {
    auto set = MakeSet<AnimationSet2DEx>();
    ASSERT_TRUE(set->Load(name, nullptr)) << name;
    Actor2DTakeData* take = set->FindMotion(0);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->GetType(), IAnimationTake::kType2D);
    // With no attachments the version 7 file still gives a plain 2-D take and no extended takes.
    EXPECT_TRUE(set->GetExTakes().empty());
    ASSERT_EQ(take->frames.size(), 1u);
    // Duration 3 at 100 units per game frame ends at 300.
    EXPECT_EQ(take->frames[0].endTime, 300);
    EXPECT_EQ(take->length, 300);
    ASSERT_EQ(take->frames[0].pieceCount, 1u);
    const auto& piece = take->frames[0].pieces[0];
    EXPECT_FALSE(QV4::IsNullTexture(piece.sprite.GetTexture()));  // "chara/tex.png"
    EXPECT_TRUE(piece.sprite.IsDrawable());
    // Pieces default to blend 1 and opaque white.
    EXPECT_EQ(piece.blend, 1);
    EXPECT_EQ(piece.color, 0xFFFFFFFFu);
  }
}

// Take 3 gets ends 400 and 1000 and the first continuation chains after it; alias 9 names take 3;
// alias 20 is dropped because 21 does not exist yet; alias 21 names take 3; the second take 5
// replaces the first in the table; the last continuation follows take 5 across alias 30.
TEST_F(TakeDataTest, ChainsAliasesAndMotionIds) {
  TakeDataDesc d;
  d.textures = {"t.png"};
  d.records = {Take(3, {Frame(4), Frame(6)}), Take(-2, {Frame(10)}), Alias(9, 3),
               // An alias to an id a later alias makes is dropped; the later take of one id wins.
               Alias(20, 21), Alias(21, 3), Take(5, {Frame(1)}), Take(5, {Frame(2)}),
               // A continuation after an alias continues the take before the alias.
               Alias(30, 5), Take(-2, {Frame(7)})};
  QV4::test::ScopedPackage package({{"c.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("c.dat", nullptr));
  Actor2DTakeData* first = set->FindMotion(3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(set->FindMotion(9), first);
  EXPECT_EQ(set->FindMotion(21), first);
  EXPECT_EQ(set->FindMotion(20), nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->previous, first);
  EXPECT_EQ(first->previous, nullptr);
  EXPECT_EQ(first->frames[0].endTime, 400);
  EXPECT_EQ(first->frames[1].endTime, 1000);
  // The continuation counts from its own start: ten game frames end at 1000, not after take 3's
  // 1000.
  EXPECT_EQ(first->next->frames[0].endTime, 1000);
  EXPECT_EQ(first->length, 1000);
  EXPECT_EQ(first->next->length, 1000);
  Actor2DTakeData* five = set->FindMotion(5);
  ASSERT_NE(five, nullptr);
  // The later take 5, two game frames long, is the one the table keeps.
  EXPECT_EQ(five->length, 200);
  EXPECT_EQ(set->FindMotion(30), five);
  ASSERT_NE(five->next, nullptr);
  EXPECT_EQ(five->next->length, 700);
  // Five stored takes: 3, its continuation, both takes 5 and the continuation of 5; the replaced
  // take 5 stays stored though no id names it.
  EXPECT_EQ(set->GetTakes().size(), 5u);
  // The table stays ordered by id.
  std::vector<std::int32_t> ids;
  for (const auto& [id, take] : set->GetMotionTable()) ids.push_back(id);
  // Continuations get no id, and the dropped alias 20 has none.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 5, 9, 21, 30}));

  set->Clear();
  EXPECT_TRUE(set->GetMotionTable().empty());
  EXPECT_TRUE(set->GetTakes().empty());
}

TEST_F(TakeDataTest, ContinuationAtTheStartOfAFileChainsToTheSetsLatestTake) {
  TakeDataDesc first;
  first.records = {Take(1, {Frame(1)})};
  TakeDataDesc second;
  second.records = {Take(-2, {Frame(2)})};
  QV4::test::ScopedPackage package({{"a.dat", WriteTakeData(first)}, {"b.dat", WriteTakeData(second)}});
  auto set = MakeSet<AnimationSet2D>();
  // A continuation with no earlier take in the set fails and stores nothing.
  EXPECT_FALSE(set->Load("b.dat", nullptr));  // nothing to chain to
  EXPECT_TRUE(set->GetTakes().empty());
  ASSERT_TRUE(set->Load("a.dat", nullptr));
  // Loaded after a.dat, the same continuation chains to take 1, the set's latest, and lasts 2 *
  // 100.
  ASSERT_TRUE(set->Load("b.dat", nullptr));
  Actor2DTakeData* head = set->FindMotion(1);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->length, 200);
}

// Version 5 keeps each end as stored: three frames written with 500 each all end at 500, not at a
// running total, while the length sums them to 1500.
TEST_F(TakeDataTest, Version5StoresEndValuesAsTheyAre) {
  TakeDataDesc d;
  d.version = 5;
  d.textures = {"t.png"};
  d.records = {Take(0, {Frame(500, {Piece(4, 4, 1, 1, 1)}), Frame(500), Frame(500)})};
  QV4::test::ScopedPackage package({{"v5.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("v5.dat", nullptr));
  Actor2DTakeData* take = set->FindMotion(0);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->length, 1500);
  for (const auto& f : take->frames) {
    EXPECT_EQ(f.endTime, 500);
    EXPECT_EQ(f.pieceCount, 1u);
  }
  // The texture is not in the package: the piece keeps its unset sprite but its matrix.
  EXPECT_FALSE(take->frames[0].pieces[0].sprite.IsDrawable());
  // A piece offset of (1, 1) moves the rectangle's origin to (-1, -1).
  EXPECT_EQ(take->frames[0].pieces[0].sprite.GetWorld(), host::gpu::MatrixTranslation(-1, -1, 0));
}

TEST_F(TakeDataTest, PieceKindsPlaceTheRectangle) {
  TakeDataDesc d;
  d.textures = {"t.png"};
  // All five pieces share one frame; the first four are 16x8 at offset (4, 2).
  TakePieceDesc turned = Piece(16, 8, 4, 2, 2);
  turned.scaleX = 50;
  turned.scaleY = 200;
  turned.rotateZ = 90;
  turned.blend = 1;
  turned.alpha = 0x80;
  turned.red = 0x11;
  turned.green = 0x22;
  turned.blue = 0x33;
  TakePieceDesc oddBlend = Piece(16, 8, 4, 2, 2);
  oddBlend.blend = 5;
  oddBlend.scaleX = 300;
  TakePieceDesc subtract = Piece(1, 1, 0, 0, 2);
  subtract.blend = 2;
  d.records = {Take(0, {Frame(1, {Piece(16, 8, 4, 2, 0), Piece(16, 8, 4, 2, 1), turned, oddBlend, subtract})})};
  QV4::test::ScopedPackage package({{"p.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("p.dat", nullptr));
  const auto& pieces = set->FindMotion(0)->frames[0].pieces;
  ASSERT_EQ(pieces.size(), 5u);
  // Kind 0 covers -4..28 by -2..14, twice the 16x8 size from the same origin.
  const Box2 doubled = Covered(pieces[0], 16, 8);
  EXPECT_EQ(doubled.x0, -4);
  EXPECT_EQ(doubled.y0, -2);
  EXPECT_EQ(doubled.x1, 28);
  EXPECT_EQ(doubled.y1, 14);
  // Kind 1 covers the plain 16x8 rectangle moved by minus the offset.
  const Box2 plain = Covered(pieces[1], 16, 8);
  EXPECT_EQ(plain.x0, -4);
  EXPECT_EQ(plain.y0, -2);
  EXPECT_EQ(plain.x1, 12);
  EXPECT_EQ(plain.y1, 6);
  // Halved in x, doubled in y, then turned 90 degrees about the offset point:
  // the far corner (12, 6) from it becomes (6, 12) -> turned to (-12, 6).
  const Vector3 corner = Vec3Transform({16, 8, 0}, pieces[2].sprite.GetWorld());
  EXPECT_NEAR(corner.x, -12, 1e-4f);
  EXPECT_NEAR(corner.y, 6, 1e-4f);
  // File blend code 1 becomes piece blend 2, and code 2 becomes 3 below.
  EXPECT_EQ(pieces[2].blend, 2);
  // The colour packs alpha, red, green and blue, high byte first.
  EXPECT_EQ(pieces[2].color, 0x80112233u);
  EXPECT_EQ(pieces[3].blend, 1);  // code 5 keeps alpha blending, the block is still read
  // Scale 300 triples the distance from the offset point: (16 - 4) * 3 = 36.
  EXPECT_NEAR(Vec3Transform({16, 0, 0}, pieces[3].sprite.GetWorld()).x, 36, 1e-4f);
  EXPECT_EQ(pieces[4].blend, 3);
}

TEST_F(TakeDataTest, FrameFieldsBoxesAndPoints) {
  TakeDataDesc d;
  // One frame carries every field; the two frames after it carry only contact boxes or only a body
  // box.
  TakeFrameDesc f = Frame(1);
  for (int i = 0; i < 23; ++i) f.values[i] = std::int16_t(100 + i);
  f.values[23] = -5;
  f.flags = {0x12345678, -1};
  // The body box edges are inclusive: center ((0 + 9 + 1) / 2, (0 + 19 + 1) / 2) = (5, 10), half
  // extents (5, 10) with a depth half of 1.
  f.body = std::array<std::int32_t, 4>{0, 0, 9, 19};
  // The target box spans 10..19 by -5..4 and is turned 90 degrees: its unturned center (15, 0)
  // rotates to (0, 15) and its basis becomes the 90-degree rotation.
  f.targets = {{10, -5, 19, 4, 90}};
  f.contacts = {{0, 0, 1, 1, 0}, {2, 2, 3, 3, 0}};
  // Points keep 16-bit signed values: 70000 becomes 70000 - 65536 = 4464, 65535 becomes -1 and
  // 32768 becomes -32768.
  f.points = {{{70000, -1}, {3, 4}, {65535, 32768}}};
  TakeFrameDesc contactOnly = Frame(1), bodyOnly = Frame(1);
  contactOnly.contacts = {{4, 4, 5, 5, 0}};
  bodyOnly.body = std::array<std::int32_t, 4>{0, 0, 1, 1};
  d.records = {Take(0, {f, contactOnly, bodyOnly})};
  QV4::test::ScopedPackage package({{"f.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("f.dat", nullptr));
  const Actor2DFrameData& got = set->FindMotion(0)->frames[0];
  for (int i = 0; i < 23; ++i) EXPECT_EQ(got.values[i], 100 + i) << i;
  EXPECT_EQ(got.values[23], -5);
  EXPECT_EQ(got.flags[0], 0x12345678);
  EXPECT_EQ(got.flags[1], -1);
  EXPECT_EQ(got.pointX[0], 4464);  // 70000 - 65536
  EXPECT_EQ(got.pointY[0], -1);
  EXPECT_EQ(got.pointX[2], -1);
  EXPECT_EQ(got.pointY[2], -32768);
  ASSERT_EQ(got.bodyBoxes.size(), 1);
  EXPECT_EQ(got.bodyBoxes[0].center, btVector3(5, 10, 0));
  EXPECT_EQ(got.bodyBoxes[0].halfExtents, btVector3(5, 10, 1));
  ASSERT_EQ(got.targetBoxes.size(), 1);
  const Actor2DCollisionBox& box = got.targetBoxes[0];
  EXPECT_NEAR(box.center.x(), 0, 1e-4f);
  EXPECT_NEAR(box.center.y(), 15, 1e-4f);
  EXPECT_EQ(box.halfExtents, btVector3(5, 5, 1));
  const float rows[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(box.basis[r][c], rows[r][c], 1e-6f) << r << "," << c;
  EXPECT_EQ(got.contactBoxes.size(), 2);
  // Contact storage is sized to the box count exactly, with no spare capacity.
  EXPECT_EQ(got.contactBoxes.capacity(), 2);
  // Each frame has its own boxes, whatever the frames around it carry.
  const auto& frames = set->FindMotion(0)->frames;
  EXPECT_EQ(frames[1].bodyBoxes.size(), 0);
  EXPECT_EQ(frames[1].targetBoxes.size(), 0);
  ASSERT_EQ(frames[1].contactBoxes.size(), 1);
  EXPECT_EQ(frames[1].contactBoxes[0].center, btVector3(5, 5, 0));
  ASSERT_EQ(frames[2].bodyBoxes.size(), 1);
  EXPECT_EQ(frames[2].bodyBoxes[0].halfExtents, btVector3(1, 1, 1));
  EXPECT_EQ(frames[2].contactBoxes.size(), 0);
  // A copied frame keeps its boxes after the set has let its takes go.
  const Actor2DFrameData copy = frames[0];
  set->Clear();
  ASSERT_EQ(copy.contactBoxes.size(), 2);
  EXPECT_EQ(copy.contactBoxes[1].center, btVector3(3, 3, 0));
  EXPECT_EQ(copy.bodyBoxes[0].center, btVector3(5, 10, 0));
}

// With 400 one-frame frames, frame 326 ends at 327 * 100 = 32700, frame 327 at 32800 wraps to
// -32736, and the take's length keeps the full 40000.
TEST_F(TakeDataTest, EndTimesKeepTheLow16BitsOfTheLength) {
  TakeDataDesc d;
  d.records = {Take(0, std::vector<TakeFrameDesc>(400, Frame(1)))};
  QV4::test::ScopedPackage package({{"long.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("long.dat", nullptr));
  const auto& frames = set->FindMotion(0)->frames;
  EXPECT_EQ(frames[326].endTime, 32700);
  EXPECT_EQ(frames[327].endTime, -32736);  // 32800 - 65536
  EXPECT_EQ(frames[399].endTime, 40000 - 65536);
  EXPECT_EQ(set->FindMotion(0)->length, 40000);
}

TEST_F(TakeDataTest, Version7AttachmentsMakeExtendedTakes) {
  TakeDataDesc d;
  d.version = 7;
  d.bmResources = {"fx.bm", "glow.bm"};
  // Take 2 gets two attachments and per-frame layer orders; it sits between a plain take 1 and a
  // continuation.
  TakeRecordDesc ex = Take(2, {Frame(1), Frame(2)});
  ex.frames[0].layerOrder = {0, 1, 1};
  ex.frames[1].layerOrder = {1};
  TakeAttachmentDesc a0, a1;
  a0.index = 1;
  a1.index = 0;
  a1.matrix[12] = 7;
  ex.attachments = {a0, a1};
  d.records = {Take(1, {Frame(1)}), ex, Take(-2, {Frame(3)})};
  QV4::test::ScopedPackage package({{"chara/x.dat", WriteTakeData(d)}});
  auto set = MakeSet<AnimationSet2DEx>();
  ASSERT_TRUE(set->Load("chara/x.dat", nullptr));
  // Each BM name is requested once, in list order, from the bmsln folder beside the data file.
  EXPECT_EQ(receiver_->paths, (std::vector<std::string>{"chara/bmsln/fx.bm", "chara/bmsln/glow.bm"}));
  EXPECT_EQ(set->FindMotion(1)->GetType(), IAnimationTake::kType2D);
  Actor2DTakeData* two = set->FindMotion(2);
  ASSERT_EQ(two->GetType(), IAnimationTake::kType2DEx);
  // Extended takes are Actor2DTakeDataEx, told apart by GetType.
  auto* taken = static_cast<Actor2DTakeDataEx*>(two);
  ASSERT_EQ(taken->drawables.size(), 2u);
  EXPECT_NE(taken->drawables[0], taken->drawables[1]);
  EXPECT_EQ(taken->placements[1][12], 7.0f);
  ASSERT_EQ(taken->layerOrders.size(), 2u);
  // Frame 0's layer order keeps all three entries, repeats included.
  EXPECT_EQ(taken->layerOrders[0].count, 3u);
  EXPECT_EQ(taken->layerOrders[0].entries, (std::vector<std::uint8_t>{0, 1, 1}));
  // Frames of one and two game frames end at 100 and 300.
  EXPECT_EQ(taken->frames[1].endTime, 300);
  // The continuation follows the extended take, though it is a plain one.
  ASSERT_NE(two->next, nullptr);
  EXPECT_EQ(two->next->GetType(), IAnimationTake::kType2D);
  EXPECT_EQ(two->next->length, 300);
  // The extended take is counted apart from the plain ones: one extended, and two plain (take 1
  // and the continuation).
  EXPECT_EQ(set->GetExTakes().size(), 1u);
  EXPECT_EQ(set->GetTakes().size(), 2u);

  // Without a receiver the BM entries are empty, and the file still loads.
  system_->SetTransformReceiver(nullptr);
  auto bare = MakeSet<AnimationSet2DEx>();
  ASSERT_TRUE(bare->Load("chara/x.dat", nullptr));
  EXPECT_EQ(static_cast<Actor2DTakeDataEx*>(bare->FindMotion(2))->drawables[0], nullptr);
}

// Textures are looked up in the data file's folder, with the backslash read as a separator; the
// 8-pixel width shows deep/dir/tex.png was used rather than the root tex.png, and an unknown
// palette name does not stop the load.
TEST_F(TakeDataTest, TexturesJoinTheFilesFolderAndUseThePalette) {
  TakeDataDesc d = Minimal(6);
  QV4::test::ScopedPackage package({{"root.dat", WriteTakeData(d)},
                                    {"tex.png", QV4::test::SolidPng(4, 4, 0xFF00FF00)},
                                    {"deep\\dir/b.dat", WriteTakeData(d)},
                                    {"deep/dir/tex.png", QV4::test::SolidPng(8, 4, 0xFF00FF00)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("root.dat", nullptr));  // "tex.png", not "/tex.png"
  EXPECT_TRUE(set->FindMotion(0)->frames[0].pieces[0].sprite.IsDrawable());
  ASSERT_TRUE(set->Load("deep\\dir/b.dat", "no-such-palette"));
  const auto& texture = set->FindMotion(0)->frames[0].pieces[0].sprite.GetTexture();
  ASSERT_FALSE(QV4::IsNullTexture(texture));
  EXPECT_EQ(texture.Texture()->Width(0), 8u);
}

// Each variant is refused and leaves the set exactly as it was.
TEST_F(TakeDataTest, DamagedFilesAreRefusedAndChangeNothing) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Writes a description with one wrong field as a case.
  auto add = [&](std::string what, const TakeDataDesc& d) { cases.push_back({std::move(what), WriteTakeData(d)}); };
  TakeDataDesc base = Minimal(6);
  base.records.push_back(Take(-2, {Frame(1)}));
  // The base is a valid version 6 file ending in a continuation; copies cut at several lengths
  // follow, the last one byte short of the end.
  const auto good = WriteTakeData(base);
  for (std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(100), std::size_t(133), std::size_t(140),
                          std::size_t(200), good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), {good.begin(), good.begin() + std::ptrdiff_t(cut)}});
  {
    TakeDataDesc d = base;
    d.textureCount = -1;
    add("negative texture count", d);
    // Each add writes d as it stands, so a later override replaces the earlier one.
    d.textureCount = 300;
    add("texture count beyond the file", d);
  }
  {
    TakeDataDesc d = base;
    d.recordCount = -3;
    add("negative record count", d);
    d.recordCount = 0x7FFFFFFF;
    add("huge record count", d);
  }
  {
    TakeDataDesc d = base;
    d.records[0].frameCount = -1;
    add("negative frame count", d);
    d.records[0].frameCount = 1 << 30;
    add("huge frame count", d);
  }
  {
    TakeDataDesc d = base;
    d.records[0].frames[0].pieces[0].texture = 1;
    add("texture index past the list", d);
    d.records[0].frames[0].pieces[0].texture = -1;
    add("negative texture index", d);
  }
  {
    TakeDataDesc d = base;
    d.textures[0] = std::string(128, 'a');
    add("name without NUL", d);
  }
  {
    TakeDataDesc d = base;
    d.records[0].frames[0].targetCount = -1;
    add("negative box count", d);
  }
  {
    TakeDataDesc d = base;
    // A negative key other than the alias and continuation markers.
    d.records.push_back(Take(-7, {}));
    add("unknown key", d);
  }
  {
    TakeDataDesc d = Minimal(7);
    d.bmResources = {"a.bm"};
    d.records[0].attachments = {TakeAttachmentDesc{1}};
    add("BM index past the list", d);
    d.records[0].attachments = {TakeAttachmentDesc{0}};
    d.records[0].attachmentCount = -1;
    add("negative attachment count", d);
    d.bmCount = -1;
    // The attachment count override is cleared so only the BM count is wrong.
    d.records[0].attachmentCount.reset();
    add("negative BM count", d);
  }
  {
    TakeDataDesc d = Minimal(7);
    d.records.insert(d.records.begin(), Take(-2, {Frame(1)}));
    // In version 7 a continuation first in its file is refused even though earlier.dat left take
    // 50 to chain to, which a version 6 file would do.
    add("version 7 continuation first in its file", d);
  }
  std::vector<QV4::test::PackageFile> files;
  for (std::size_t i = 0; i < cases.size(); ++i) files.push_back({"bad" + std::to_string(i) + ".dat", cases[i].bytes});
  TakeDataDesc earlier;
  earlier.records = {Take(50, {Frame(1)})};
  files.push_back({"earlier.dat", WriteTakeData(earlier)});
  QV4::test::ScopedPackage package(files);

  // AnimationSet2DEx reads versions 6 and 7, so each variant is refused for its damage, not its
  // version.
  auto set = MakeSet<AnimationSet2DEx>();
  ASSERT_TRUE(set->Load("earlier.dat", nullptr));
  // Every refused file must leave exactly take 50, with nothing chained after it, which a partly
  // read continuation would change.
  Actor2DTakeData* head = set->FindMotion(50);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "bad" + std::to_string(i) + ".dat";
    EXPECT_FALSE(set->Load(name.c_str(), nullptr)) << cases[i].what;
    EXPECT_EQ(set->GetMotionTable().size(), 1u) << cases[i].what;
    EXPECT_EQ(set->GetTakes().size(), 1u) << cases[i].what;
    EXPECT_TRUE(set->GetExTakes().empty()) << cases[i].what;
    EXPECT_EQ(head->next, nullptr) << cases[i].what;
  }
}

// Motion 4 loops, its two frames of 5 game frames end at 500 and 1000, next starts a continuation
// of 2 game frames, and alias 8 names take 4.
TEST_F(TakeDataTest, QvtakeDescriptionsBecomeLoadableFiles) {
  const std::string text = R"(# a walking character
version 6
texture walk.png
motion 4 loop
  frame 5
    piece 0 0 0 32 48 16 48 0
    body 0 0 31 47
    target 0 0 7 7 45
    point 1 10 -20
    value 23 -3
    flag 1 9
  frame 5
    piece 0 32 0 32 48 16 48
next
  frame 2
alias 8 4
)";
  TakeDataDesc desc;
  std::string error;
  ASSERT_TRUE(ParseTakeText(text, desc, error)) << error;
  QV4::test::ScopedPackage package({{"walk.dat", WriteTakeData(desc)}});
  auto set = MakeSet<AnimationSet2D>();
  ASSERT_TRUE(set->Load("walk.dat", nullptr));
  Actor2DTakeData* take = set->FindMotion(4);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(set->FindMotion(8), take);
  EXPECT_EQ(take->loop, 1u);
  ASSERT_EQ(take->frames.size(), 2u);
  EXPECT_EQ(take->frames[1].endTime, 1000);
  EXPECT_EQ(take->frames[0].pointX[1], 10);
  EXPECT_EQ(take->frames[0].pointY[1], -20);
  EXPECT_EQ(take->frames[0].values[23], -3);
  EXPECT_EQ(take->frames[0].flags[1], 9);
  EXPECT_EQ(take->frames[0].bodyBoxes.size(), 1);
  EXPECT_EQ(take->frames[0].targetBoxes.size(), 1);
  ASSERT_NE(take->next, nullptr);
  EXPECT_EQ(take->next->length, 200);

  // Each of these is refused with an error that begins with "line ".
  const char* const mistakes[] = {
      "frame 3\n",                                            // no take yet
      "motion 1\npiece 0 0 0 1 1 0 0\n",                      // no frame yet
      "texture a\nmotion 1\nframe 1\npiece 1 0 0 1 1 0 0\n",  // texture 1 is not listed
      "version 4\n",
      "jump 3\n",
  };
  for (const char* m : mistakes) {
    EXPECT_FALSE(ParseTakeText(m, desc, error)) << m;
    // rfind from position 0 checks only the start of the message.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
}

TEST(PieceSourceTest, PoolGrowsBy32ThenDoublingAndCopiesOwnTheirRecord) {
  // The pool is shared, and earlier tests may already have grown it, so the growth amounts are
  // checked only from an empty pool.
  const std::size_t before = Actor2DPieceSource::PoolCapacity();
  {
    std::vector<Actor2DSpritePiece> pieces(40);
    // The fields set here read back as width 3 and offsetY 0.25.
    for (auto& p : pieces) p.SetSource({1, 2, 3, 4, 0.5f, 0.25f});
    const std::size_t after = Actor2DPieceSource::PoolCapacity();
    if (before == 0) {
      // 40 records need the first block of 32 and then one of 64.
      EXPECT_EQ(after, 32u + 64u);
    }
    Actor2DSpritePiece copy = pieces[0];
    ASSERT_NE(copy.source, nullptr);
    // Copying a piece gives the copy its own record with the same values.
    EXPECT_NE(copy.source, pieces[0].source);
    EXPECT_EQ(copy.source->width, 3);
    EXPECT_EQ(copy.source->offsetY, 0.25f);
    // Assigning an empty piece releases the record and clears the pointer.
    copy = Actor2DSpritePiece{};
    EXPECT_EQ(copy.source, nullptr);
  }
  // Released records are reused: the pool does not grow for the same count again.
  const std::size_t settled = Actor2DPieceSource::PoolCapacity();
  std::vector<Actor2DSpritePiece> again(40);
  for (auto& p : again) p.SetSource({});
  EXPECT_EQ(Actor2DPieceSource::PoolCapacity(), settled);
}

}  // namespace
}  // namespace Corvel

/*
 * Tests Layer and KeyFrame on their own, without a document. The fixture makes layers with
 * Layer::Create and image resources through SelfRef, keeps them in vectors, and detaches each one
 * in TearDown. AddKey appends key frames with a begin, a length, a resource id and an x. The tests
 * cover active spans, frame seeking, key-frame application, resource association, parent links,
 * self-ownership and a save-and-load round trip.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "tests/act/document/StandInLayout.h"

namespace {

using Act::KeyFrame;
using Act::Layer;

class ActLayer : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }
  // Layers and resources own themselves; whoever made them detaches them, as a document does.
  void TearDown() override {
    for (auto& l : layers_) l->DetachSelf();
    for (auto& r : resources_) r->DetachSelf();
  }

  std::shared_ptr<Layer> NewLayer() { return layers_.emplace_back(Layer::Create()); }
  std::shared_ptr<Act::Resource> Image(int id) {
    auto* image = new Act::ImageResource;
    image->resourceID = id;
    return resources_.emplace_back(image->SelfRef());
  }

  std::vector<std::shared_ptr<Layer>> layers_;
  std::vector<std::shared_ptr<Act::Resource>> resources_;

  // Key frames keep the order they are added in, and SeekFrame uses that order to choose between
  // overlapping ones.
  static void AddKey(Layer& layer, int begin, int length, int resourceID, float x) {
    auto* key = new KeyFrame;
    key->beginFrame = begin;
    key->activeLength = length;
    key->resourceID = resourceID;
    key->layerX = x;
    layer.keyFrames.emplace_back(key);
  }
};

// A key frame is active on beginFrame up to but not including beginFrame + activeLength, and a
// zero or negative length makes it active nowhere.
TEST_F(ActLayer, ActiveSpans) {
  KeyFrame key;
  key.beginFrame = 10;
  key.activeLength = 5;
  EXPECT_FALSE(key.IsActiveAt(9));
  EXPECT_TRUE(key.IsActiveAt(10));
  EXPECT_TRUE(key.IsActiveAt(14));
  EXPECT_FALSE(key.IsActiveAt(15));
  key.activeLength = 0;
  EXPECT_FALSE(key.IsActiveAt(10));
  key.activeLength = -3;
  EXPECT_FALSE(key.IsActiveAt(9));
  // The end is computed without overflow.
  key.beginFrame = 0x7FFFFFF0;
  key.activeLength = 0x7FFFFFF0;
  // 0x7FFFFFF0 + 0x7FFFFFF0 would exceed INT_MAX, yet the last int frame still counts as inside
  // the span.
  EXPECT_TRUE(key.IsActiveAt(0x7FFFFFFF));
}

// SeekFrame takes the first key frame active at the frame, sets currentKeyIndex and copies the
// key's x into dst_x. It switches the layer's resource when the key's id is found in the list. It
// returns 1 only past every key frame. With no key active, currentKeyIndex is -1 and dst_x is 0.
TEST_F(ActLayer, SeekFrame) {
  std::vector<std::shared_ptr<Act::Resource>> resources{Image(1), Image(2)};
  struct Case {
    const char* what;
    int frame;
    int result;
    int keyIndex;  // currentKeyIndex afterwards
    float x;
    int resourceID;
  } cases[] = {
      {"before the first key frame", 2, 0, -1, 0, 1},
      {"first span", 5, 0, 0, 10, 1},
      {"overlap: the earlier key frame wins", 12, 0, 0, 10, 1},
      {"gap between spans", 17, 0, -1, 0, 1},
      {"second span switches the resource", 20, 0, 2, 20, 2},
      {"past the last key frame", 30, 1, -1, 0, 1},
      {"a key frame naming no resource keeps the previous one", 26, 0, 3, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto layer = NewLayer();
    AddKey(*layer, 5, 10, 1, 10);   // 5..14
    AddKey(*layer, 10, 5, 2, 15);   // 10..14, hidden by the first
    AddKey(*layer, 20, 5, 2, 20);   // 20..24
    AddKey(*layer, 25, 3, 99, 30);  // 25..27
    // Each case starts from a new layer bound to resource 1, so no case inherits state from an
    // earlier one.
    layer->AssociateResource(resources[0]);
    EXPECT_EQ(layer->SeekFrame(c.frame, resources), c.result);
    EXPECT_EQ(layer->currentKeyIndex, c.keyIndex);
    EXPECT_EQ(layer->dst_x, c.x);
    EXPECT_EQ(layer->resourceID, c.resourceID);
  }
}

// SeekFrame returns 1 when there are no key frames. It also returns 1 when key frames exist but no
// resource has been associated, and then no key is chosen.
TEST_F(ActLayer, SeekWithoutResourceOrKeysEnds) {
  std::vector<std::shared_ptr<Act::Resource>> resources{Image(1)};
  auto bare = NewLayer();
  EXPECT_EQ(bare->SeekFrame(0, resources), 1);
  AddKey(*bare, 0, 10, 1, 5);
  EXPECT_EQ(bare->SeekFrame(0, resources), 1);  // no associated resource
  EXPECT_EQ(bare->currentKeyIndex, -1);
}

// ApplyKeyFrame copies the key's x into ox and prev_x. Applying the index that is already current
// again leaves dst_x alone, so a script's move survives. An index outside the list returns 1.
TEST_F(ActLayer, ApplyingTheCurrentKeyFrameKeepsScriptChanges) {
  std::vector<std::shared_ptr<Act::Resource>> resources{Image(1)};
  auto layer = NewLayer();
  AddKey(*layer, 0, 10, 1, 5);
  EXPECT_EQ(layer->ApplyKeyFrame(0, resources), 0);
  EXPECT_EQ(layer->ox, 5.0f);
  EXPECT_EQ(layer->prev_x, 5.0f);
  layer->dst_x = 50;
  EXPECT_EQ(layer->ApplyKeyFrame(0, resources), 0);
  EXPECT_EQ(layer->dst_x, 50.0f);
  EXPECT_EQ(layer->ApplyKeyFrame(1, resources), 1);
  EXPECT_EQ(layer->ApplyKeyFrame(-1, resources), 1);
}

TEST_F(ActLayer, AResourceWithIdMinusOneNeverAttaches) {
  std::vector<std::shared_ptr<Act::Resource>> resources{Image(-1)};
  auto layer = NewLayer();
  AddKey(*layer, 0, 10, -1, 5);
  EXPECT_EQ(layer->ApplyKeyFrame(0, resources), 0);
  EXPECT_FALSE(layer->resource);
}

// LinkUnder refuses a parent that is the layer itself or lies below it. It sets parentID from the
// new parent's layerID, or -1 for null, and moves the layer out of its old parent's children.
// World x sums the chain: 1 + 10 + 100 = 111.
TEST_F(ActLayer, TreeLinksStayATree) {
  auto a = NewLayer(), b = NewLayer(), c = NewLayer();
  a->layerID = 1, b->layerID = 2, c->layerID = 3;
  a->dst_x = 1, b->dst_x = 10, c->dst_x = 100;
  EXPECT_TRUE(b->LinkUnder(a));
  EXPECT_TRUE(c->LinkUnder(b));
  EXPECT_EQ(c->parentID, 2);
  EXPECT_FALSE(a->LinkUnder(c));  // c is below a
  EXPECT_FALSE(a->LinkUnder(a));
  EXPECT_EQ(a->parentID, -1);
  float x = 0, y = 0, z = 0;
  c->GetWorldPosition(&x, &y, &z);
  EXPECT_EQ(x, 111.0f);
  // Moving c under a takes it out of b's children.
  EXPECT_TRUE(c->LinkUnder(a));
  EXPECT_TRUE(b->children.empty());
  EXPECT_EQ(a->children.size(), 2u);
  EXPECT_TRUE(c->LinkUnder(nullptr));
  EXPECT_EQ(c->parentID, -1);
  EXPECT_EQ(a->children.size(), 1u);
  c->GetWorldPosition(nullptr, &y, &z);  // null pointers: nothing written
}

// A layer made by Create holds a shared reference to itself until DetachSelf. After that, outside
// copies keep it alive, and it ends when the last copy goes.
TEST_F(ActLayer, SelfReferenceEndsTheLayerOnce) {
  std::weak_ptr<Layer> watch;
  {
    auto layer = Layer::Create();
    watch = layer;
    layer->DetachSelf();
    EXPECT_FALSE(watch.expired());  // the outside copy still holds it
    float x = 1, y = 1, z = 1;
    layer->GetWorldPosition(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);  // a detached layer reports the origin
  }
  EXPECT_TRUE(watch.expired());
  // Released without ever having been shared: ends exactly once (ASan watches).
  Layer* fresh = new Layer;
  fresh->Release();
  Layer* direct = new Layer;
  delete direct;
}

// prev_x stays 0, so Update fails before taking dst_x.
TEST_F(ActLayer, UpdateNeedsABoundScript) {
  auto layer = NewLayer();
  layer->dst_x = 3;
  EXPECT_EQ(layer->Update(), Act::E_FAIL);
  EXPECT_EQ(layer->prev_x, 0.0f);
}

// A null resource is refused, while a real one is stored and its id copied into the layer's
// resourceID.
TEST_F(ActLayer, AssociateResource) {
  auto layer = NewLayer();
  EXPECT_EQ(layer->AssociateResource(nullptr), Act::E_FAIL);
  auto image = Image(4);
  EXPECT_EQ(layer->AssociateResource(image), Act::S_OK);
  EXPECT_EQ(layer->resourceID, 4);
  EXPECT_EQ(layer->resource, image);
}

// Save followed by Load into a new layer carries across the name, the key frames with their
// layout, the time lines and the script text. The loaded layout is bound to the loaded layer.
TEST_F(ActLayer, SaveLoadRoundTrip) {
  auto layer = NewLayer();
  layer->stName = "hero";
  layer->layerID = 7;
  AddKey(*layer, 3, 4, 1, 2.5f);
  auto* standIn = new ActTest::StandInLayout;
  standIn->label = "kept";
  // The shared_ptr ends the layout with Release, not delete.
  layer->keyFrames[0]->layout.reset(standIn, [](Act::LayerLayout* l) { l->Release(); });
  auto* line = new Act::TimeLine;
  line->keys = {{1, 2}};
  layer->timeLines.emplace_back(line);
  layer->script.SetSource("s", 1);
  Act::MemoryFileIO out;
  ASSERT_TRUE(layer->Save(&out));

  auto loaded = NewLayer();
  Act::MemoryFileIO in(out.Bytes());
  ASSERT_TRUE(loaded->Load(&in, 1));
  EXPECT_EQ(loaded->stName, "hero");
  ASSERT_EQ(loaded->keyFrames.size(), 1u);
  EXPECT_EQ(loaded->keyFrames[0]->beginFrame, 3);
  auto* back = dynamic_cast<ActTest::StandInLayout*>(loaded->keyFrames[0]->layout.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->label, "kept");
  EXPECT_EQ(back->Layer(), loaded);
  EXPECT_EQ(loaded->timeLines[0]->keys, line->keys);
  EXPECT_EQ(loaded->script.Text(), "s");
}

}  // namespace

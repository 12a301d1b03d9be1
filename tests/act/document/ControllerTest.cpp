// Act controller and layer handles: ids, tree order after deletions and swaps, resources,
// handles, and players made by the controller.

#include <gtest/gtest.h>

#include "act/document/ActController.h"
#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/document/ScriptTestSupport.h"

namespace {

using Act::ActController;
using Act::Layer;
using Act::LayerRef;

using DocPtr = std::unique_ptr<Act::ActData, Act::ReleaseDeleter>;

// The document is freed through ReleaseDeleter; the controller is declared after it and so ends
// first.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterPlayerTestClasses(); }

  // Appends at the back of the layer list and, when a parent is given, links it under that parent
  // through LayerRef.
  std::shared_ptr<Layer> Add(const std::string& name, const std::shared_ptr<Layer>& parent = nullptr) {
    std::shared_ptr<Layer> layer = Layer::Create();
    layer->stName = name;
    controller.AddLayer(layer, false);
    if (parent) LayerRef(layer.get()).SetParent(parent);
    return layer;
  }
  // Names of doc->layers in list order, separated by spaces, so tree order can be checked as one
  // string.
  std::string Order() const {
    std::string out;
    for (const auto& l : doc->layers) out += (out.empty() ? "" : " ") + l->stName;
    return out;
  }

  DocPtr doc{new Act::ActData};
  ActController controller{doc.get()};
};

// A new id is the highest existing id plus one, and at least 1: {3, 7} gives 8, {-1} and {0} give
// 1, {-5, 2} gives 3. AddResource returns the new resource's index, which is the count before
// adding.
TEST_F(Controller, NewIdsFollowTheHighestAndNeverFillGaps) {
  struct Case {
    std::vector<int> existing;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{{}, 1}, {{3, 7}, 8}, {{-1}, 1}, {{0}, 1}, {{-5, 2}, 3}}) {
    DocPtr d(new Act::ActData);
    ActController ctl(d.get());
    for (int id : c.existing) {
      auto r = (new Act::ImageResource)->SelfRef();
      r->resourceID = id;
      d->resources.push_back(r);
      auto l = Layer::Create();
      l->layerID = id;
      d->layers.push_back(l);
    }
    auto resource = (new Act::ImageResource)->SelfRef();
    EXPECT_EQ(ctl.AddResource(resource), static_cast<int>(c.existing.size()));
    EXPECT_EQ(resource->resourceID, c.expected);
    auto layer = Layer::Create();
    ctl.AddLayer(layer, false);
    EXPECT_EQ(layer->layerID, c.expected);
  }
  EXPECT_EQ(controller.AddResource(nullptr), -1);
  EXPECT_EQ(controller.AddLayer(nullptr, true), -1);
}

TEST_F(Controller, AddLayerAtFrontOrBack) {
  Add("a");
  Add("b");
  auto front = Layer::Create();
  front->stName = "f";
  EXPECT_EQ(controller.AddLayer(front, true), 0);
  auto back = Layer::Create();
  back->stName = "z";
  EXPECT_EQ(controller.AddLayer(back, false), 3);
  EXPECT_EQ(Order(), "f a b z");
  // Ids follow the order of adding, not the position: the front layer gets 3 and the back layer 4.
  EXPECT_EQ(front->layerID, 3);
  EXPECT_EQ(back->layerID, 4);
}

// The test drops its own references first, so the expired check shows the document held the last
// one; deleting index 0 removes p, c1, c2 and g, and the template id is cleared because it named
// p.
TEST_F(Controller, DeletingALayerTakesItsSubtreeAndTheTemplateId) {
  auto parent = Add("p");
  auto c1 = Add("c1", parent);
  auto c2 = Add("c2", parent);
  auto grandchild = Add("g", c1);
  Add("other");
  std::weak_ptr<Layer> watch = grandchild;
  grandchild.reset();
  c1.reset();
  c2.reset();
  doc->templateLayerID = parent->layerID;
  EXPECT_TRUE(controller.DeleteLayer(0));
  EXPECT_EQ(Order(), "other");
  EXPECT_EQ(doc->templateLayerID, -1);
  EXPECT_TRUE(watch.expired());  // nothing else held it
  // Only "other" remains, at index 0, so index 1 is out of range.
  EXPECT_FALSE(controller.DeleteLayer(1));
  EXPECT_FALSE(controller.DeleteLayer(-1));
}

// Swaps are refused for a parent and its child, for equal indices and for index 4 of four layers;
// a root swaps together with its subtree.
TEST_F(Controller, SwapsRootsWithTheirSubtreesButNeverAncestors) {
  auto a = Add("a");
  auto a1 = Add("a1", a);
  auto b = Add("b");
  auto b1 = Add("b1", b);
  controller.RebuildLayerOrder();
  ASSERT_EQ(Order(), "a a1 b b1");
  EXPECT_FALSE(controller.SwapLayer(0, 1));  // parent and child
  EXPECT_FALSE(controller.SwapLayer(1, 0));
  EXPECT_FALSE(controller.SwapLayer(2, 2));
  EXPECT_FALSE(controller.SwapLayer(0, 4));
  EXPECT_EQ(Order(), "a a1 b b1");
  EXPECT_TRUE(controller.SwapLayer(0, 2));
  EXPECT_EQ(Order(), "b b1 a a1");
  EXPECT_TRUE(controller.SwapLayer(1, 3));  // children of different roots: each stays under its parent
  EXPECT_EQ(Order(), "b b1 a a1");
}

// o's parent is alive but not in the document, so rebuilding drops o; outsider was never added and
// is detached by hand.
TEST_F(Controller, RebuildDropsLayersWhoseLiveParentIsNotListed) {
  auto outsider = Layer::Create();
  auto a = Add("a");
  auto orphan = Add("o", outsider);
  std::weak_ptr<Layer> watch = orphan;
  orphan.reset();
  controller.RebuildLayerOrder();
  EXPECT_EQ(Order(), "a");
  EXPECT_TRUE(watch.expired());
  outsider->DetachSelf();
}

TEST_F(Controller, DeletingAResourceUnlinksItsLayers) {
  auto r = (new Act::ImageResource)->SelfRef();
  controller.AddResource(r);
  auto l = Add("l");
  l->AssociateResource(r);
  std::weak_ptr<Act::Resource> watch = r;
  const int id = r->resourceID;
  r.reset();
  EXPECT_FALSE(controller.DeleteResourceByID(id + 10));
  EXPECT_TRUE(controller.DeleteResourceByID(id));
  // Deleting the resource unlinks it from the layer as well as the document, which is why the weak
  // pointer expires.
  EXPECT_FALSE(l->resource);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(controller.DeleteResource(0));
  EXPECT_FALSE(controller.GetResource(0));
}

TEST_F(Controller, HandlesReachKeyFramesAndLayouts) {
  auto l = Add("l");
  EXPECT_EQ(controller.GetLayer(-1), nullptr);
  EXPECT_EQ(controller.GetLayer(1), nullptr);
  std::unique_ptr<LayerRef> ref(controller.GetLayer(0));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->AddKeyFrame(nullptr), -1);
  EXPECT_EQ(ref->AddKeyFrame(new Act::KeyFrame), 0);
  EXPECT_EQ(ref->AddKeyFrame(new Act::KeyFrame), 1);
  EXPECT_EQ(ref->GetKeyFrameCount(), 2);
  EXPECT_EQ(ref->GetKeyFrame(-1), nullptr);
  EXPECT_EQ(ref->GetKeyFrame(2), nullptr);
  std::unique_ptr<LayerRef> key(ref->GetKeyFrame(0));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->SetLayout(nullptr), -1);
  auto first = std::make_shared<ActTest::StandInText>();
  EXPECT_EQ(key->SetLayout(first), 0);
  // A layer linked to the layout's fields loses the links when the layout is replaced.
  l->alpha = &first->alpha;
  std::weak_ptr<Act::LayerLayout> watch = first;
  first.reset();
  EXPECT_EQ(key->SetLayout(std::make_shared<ActTest::StandInText>()), 0);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(l->alpha, nullptr);
}

TEST_F(Controller, SetParentRefusesCyclesAndMovesChildren) {
  auto a = Add("a");
  auto b = Add("b", a);
  // b is a's child, so making b a's parent would form a cycle; the call fails and b stays under a.
  EXPECT_EQ(LayerRef(a.get()).SetParent(b), Act::E_FAIL);
  EXPECT_EQ(b->parentID, a->layerID);
  auto c = Add("c");
  EXPECT_EQ(LayerRef(b.get()).SetParent(c), Act::S_OK);
  EXPECT_TRUE(a->children.empty());
  EXPECT_EQ(b->parentID, c->layerID);
  EXPECT_EQ(LayerRef(b.get()).SetParent(nullptr), Act::S_OK);
  EXPECT_EQ(b->parentID, -1);
  EXPECT_TRUE(c->children.empty());
}

// Staging puts the document's name into the root table; the slot is deleted before the last call
// so that only a new staging could bring it back.
TEST_F(Controller, CreatePlayerStagesAtOnceOnlyWithAVmAndAutostart) {
  ActTest::ScriptVM vm;
  doc->stName = "auto";
  doc->autostart = true;
  EXPECT_FALSE(controller.CreatePlayer(nullptr)->IsStaged());
  std::unique_ptr<Act::Player> player = controller.CreatePlayer(vm.vm());
  EXPECT_TRUE(player->IsStaged());
  EXPECT_FALSE(Sqrat::RootTable(vm.vm()).GetSlot("auto").IsNull());
  player.reset();
  doc->autostart = false;
  Sqrat::RootTable(vm.vm()).Delete("auto");
  EXPECT_FALSE(controller.CreatePlayer(vm.vm())->IsStaged());
}

}  // namespace

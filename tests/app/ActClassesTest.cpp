// The classes the program registers for acts: every one is found under its name and its alias
// key and makes an object of its own kind, and every resource kind a script makes passes back
// into the player's and the layers' resource methods.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/Serializable.h"
#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/ActFileResource.h"
#include "act/document/ActFileResourceInfo.h"
#include "act/document/ChipResource.h"
#include "act/document/IFSMeshResource.h"
#include "act/document/ImageResource.h"
#include "act/document/KeyFrame.h"
#include "act/document/Layer.h"
#include "act/document/Player.h"
#include "act/document/RenderTarget.h"
#include "act/document/ResourceInfo.h"
#include "act/document/Script.h"
#include "act/document/TimeLine.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/mesh/IFSMeshLayout.h"
#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/sprite/SpriteLayout.h"
#include "act/layouts/text/StringLayout.h"
#include "app/Startup.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tilemap/MapTMXLayout.h"
#include "tilemap/TMXFileResource.h"

namespace {

// One row per registered class: the name its binder is found under, an optional second key that
// stored acts may use, and the C++ type the object it makes must have.
struct ActClass {
  const char* name;
  const char* alias;  // null: none
  const std::type_info& type;
};

// Both tests read this table. The first walks every row, and the second looks rows up by name
// through ClassNamed, so a class left out here is checked by neither. Rows with a null alias are
// checked under their name only.
const ActClass kActClasses[] = {
    {"ActData", ".?AVCAct@@", typeid(Act::ActData)},
    {"Layer", ".?AVCActLayer@@", typeid(Act::Layer)},
    {"KeyFrame", ".?AVCActKey@@", typeid(Act::KeyFrame)},
    {"TimeLine", ".?AVCActTimeLine@@", typeid(Act::TimeLine)},
    {"Script", ".?AVCActScript@@", typeid(Act::Script)},
    {"ImageResource", ".?AVCActResource2D@@", typeid(Act::ImageResource)},
    {"RenderTarget", ".?AVCActRenderTarget@@", typeid(Act::RenderTarget)},
    {"ActFileResource", ".?AVCActFileResource@@", typeid(Act::ActFileResource)},
    {"TextureResourceInfo", ".?AVTextureResourceInfo@@", typeid(Act::TextureResourceInfo)},
    {"IFSResourceInfo", ".?AVIFSResourceInfo@@", typeid(Act::IFSResourceInfo)},
    {"ActFileResourceInfo", ".?AVActFileResourceInfo@@", typeid(Act::ActFileResourceInfo)},
    {"ChipResource", ".?AVCActResourceChip@@", typeid(Act::ChipResource)},
    {"IFSMeshResource", nullptr, typeid(Act::IFSMeshResource)},
    {"SpriteLayout", ".?AVC2DLayout@@", typeid(Act::SpriteLayout)},
    {"IFSMeshLayout", nullptr, typeid(Act::IFSMeshLayout)},
    {"Map2DLayout", ".?AVC2DMapLayout@@", typeid(Act::Map2DLayout)},
    {"ActLayout", ".?AVCActLayout@@", typeid(Act::ActLayout)},
    {"StringLayout", ".?AVCStringLayout@@", typeid(Act::StringLayout)},
    {"TMXFileResource", nullptr, typeid(ActEx::TMXFileResource)},
    {"MapTMXLayout", nullptr, typeid(ActEx::MapTMXLayout)},
};

// Linear search for an exact name match. An unknown name throws std::out_of_range carrying that
// name, so a misspelt name in a test's list fails the test instead of being compared with some
// other type.
const ActClass& ClassNamed(std::string_view name) {
  for (const ActClass& c : kActClasses)
    if (name == c.name) return c;
  throw std::out_of_range(std::string(name));
}

TEST(ActClasses, EveryClassIsFoundByNameAndAliasAndMakesItsOwnKind) {
  // Registration has to come before any lookup. Each test calls it itself, so neither depends on
  // the other having run first.
  app::RegisterActClasses();
  for (const ActClass& c : kActClasses) {
    SCOPED_TRACE(c.name);
    Act::IPropertyBinder* binder = Act::FindBinderByName(c.name);
    // ASSERT ends this row here, because the steps below dereference binder.
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->GetName(), c.name);
    EXPECT_EQ(binder->GetType(), c.type);
    // A row with an alias checks two keys, for example "Layer" and its alias. IFSMeshResource,
    // whose alias is null, checks only "IFSMeshResource".
    std::vector<std::string> keys{c.name};
    if (c.alias) keys.emplace_back(c.alias);
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      // Stored acts name classes by the type key of a name or an alias.
      EXPECT_EQ(Act::FindBinderByName(key), binder);
      EXPECT_EQ(Act::FindBinderByTypeKey(Act::TypeKey(key)), binder);
      // Each object made is checked and then given back with Release within the same pass, so none
      // outlives its key.
      Act::ISerializable* made = Act::CreateObjectByName(key);
      ASSERT_NE(made, nullptr);
      void* exact = nullptr;
      // Only the boolean answer is checked; exact is an out-parameter that is filled but never
      // read here.
      EXPECT_TRUE(made->IsKindOf(c.type, &exact));
      made->Release();
    }
  }
}

// A staged act with one layer, over the program's classes.
class ResourcesFromScripts : public ActTest::PlayerScriptFixture {
 protected:
  // The order matters: register classes, then build the controller over data and the player over
  // the controller, then stage the player. Last, a script makes the layer "holder", which every
  // test needs.
  void SetUp() override {
    app::RegisterActClasses();
    data->stName = "classes";
    controller = std::make_unique<Act::ActController>(data);
    player = std::make_unique<Act::Player>(controller.get());
    ASSERT_NO_FATAL_FAILURE(StagePlayer(*player));
    ASSERT_TRUE(Run("holder <- pl.CreateLayer2D(\"holder\", false);"));
    ASSERT_EQ(Eval("holder != null"), "true");
  }
  // Torn down in reverse of construction: the player, then the controller it was built on, then
  // the data under both.
  void TearDown() override {
    player.reset();
    controller.reset();
    data->Release();
  }

  // The working copy's resource with that id, or null.
  std::shared_ptr<Act::Resource> Working(int id) const {
    // Null entries are skipped. Returning null for an id that is absent is what lets the test see
    // a deletion.
    for (const std::shared_ptr<Act::Resource>& r : player->GetWorkingData()->resources)
      if (r && r->resourceID == id) return r;
    return nullptr;
  }
  // This relies on "holder" being the last layer in the working data, as SetUp created it last.
  const std::shared_ptr<Act::Layer>& Holder() const { return player->GetWorkingData()->layers.back(); }

  // The fixture allocates this itself and gives it back with Release in TearDown.
  Act::ActData* data = new Act::ActData;
  std::unique_ptr<Act::ActController> controller;
  std::unique_ptr<Act::Player> player;
};

TEST_F(ResourcesFromScripts, EveryKindIsAssociatedAndDeleted) {
  // Every kind a script creates here must also be a row in kActClasses, or ClassNamed throws.
  for (const char* name :
       {"ImageResource", "RenderTarget", "ActFileResource", "IFSMeshResource", "ChipResource", "TMXFileResource"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Run(std::string("r <- pl.CreateResource(\"") + name + "\");"));
    ASSERT_EQ(Eval("r != null"), "true");
    // The id read from the script object is the link to the C++ object in the working copy.
    const int id = std::stoi(Eval("r.resourceID"));
    const std::shared_ptr<Act::Resource> made = Working(id);
    ASSERT_TRUE(made);
    const Act::Resource& object = *made;
    // typeid of a reference to a polymorphic object gives its dynamic type, so a subclass of the
    // expected class would fail this check.
    EXPECT_EQ(typeid(object), ClassNamed(name).type);

    // The script call must return "0". After it, the layer holds the very same shared object and
    // its id.
    EXPECT_EQ(Eval("holder.AssociateResource(r)"), "0");
    EXPECT_EQ(Holder()->resource, made);
    EXPECT_EQ(Holder()->resourceID, id);

    // Deleting drops the resource from the working copy and clears the holder's reference, so the
    // next kind starts with an empty holder.
    ASSERT_TRUE(Run("pl.DeleteResource(r);"));
    EXPECT_FALSE(Working(id));
    EXPECT_FALSE(Holder()->resource);
  }
}

}  // namespace

// Lazy registration of one class in several VMs through class-data scopes.
#include "script/sqrat/FlexibleClass.h"
#include "tests/script/sqrat/TestVm.h"

namespace {

using Act::SqratEx::ClassDataScope;
using Act::SqratEx::FlexibleClass;
using sqrat_test::Eval;
using sqrat_test::OpenVm;
using sqrat_test::RunScript;

struct TileMap : Sqrat::Trackable {
  int width = 16;
  int Width() const { return width; }
};

struct LayoutInfo : Sqrat::Trackable {
  int rows = 2;
};

// Act classes are often abstract: registering one must compile and work.
struct Resource : Sqrat::Trackable {
  virtual ~Resource() = default;
  virtual int Kind() const = 0;
};
struct ImageResource : Resource {
  int Kind() const override { return 2; }
};

// Counts real registrations, so tests can check that the HasKey test skips a second one.
int g_registrations = 0;

// What the act framework does: register when the root lacks the class.
void RegisterTileMap(HSQUIRRELVM vm) {
  // Registering inside a scope records the class; later scopes bring that recorded class back.
  ClassDataScope<TileMap> scope(vm);
  Sqrat::RootTable root(vm);
  if (root.HasKey("TileMap")) return;
  ++g_registrations;
  FlexibleClass<TileMap> cls(vm, "TileMap");
  cls.Var("width", &TileMap::width).Func("Width", &TileMap::Width);
  root.Bind("TileMap", cls);
}

void PushTileMap(HSQUIRRELVM vm, const char* name, TileMap* map) {
  // This scope encloses the one in RegisterTileMap, so the push uses the same class data the
  // registration recorded.
  ClassDataScope<TileMap> scope(vm);
  RegisterTileMap(vm);
  Sqrat::RootTable(vm).SetValue(name, map);
}

// Two handles name one script object when both type and raw value agree.
bool SameObject(const HSQOBJECT& a, const HSQOBJECT& b) { return a._type == b._type && a._unVal.raw == b._unVal.raw; }

HSQOBJECT CurrentClass(HSQUIRRELVM vm) {
  Sqrat::ClassData* d = Sqrat::FindClassData<TileMap>(vm);
  // A null object stands for "no class in use", when there is no data or it is not initialised.
  return d && d->current.initialised ? d->current.classObj : HSQOBJECT{OT_NULL, {nullptr}};
}

class SqratFlexible : public ::testing::Test {
 protected:
  void SetUp() override {
    g_registrations = 0;
    vm = OpenVm();
  }
  void TearDown() override { sq_close(vm); }
  HSQUIRRELVM vm = nullptr;
};

TEST_F(SqratFlexible, TheFirstRegistrationInAVmStaysInUse) {
  TileMap map;
  PushTileMap(vm, "a", &map);
  PushTileMap(vm, "b", &map);
  EXPECT_EQ(g_registrations, 1);
  EXPECT_TRUE(Eval<bool>(vm, "a.getclass() == TileMap && b.getclass() == TileMap"));
  HSQOBJECT first = CurrentClass(vm);

  // Other code registers the class anew outside any scope...
  Sqrat::Class<TileMap, Sqrat::NoConstructor<TileMap>>(vm, "TileMap");
  EXPECT_FALSE(SameObject(CurrentClass(vm), first));
  // ...and the next scope brings back the recorded one.
  {
    ClassDataScope<TileMap> scope(vm);
    EXPECT_TRUE(SameObject(CurrentClass(vm), first));
    EXPECT_TRUE(SameObject(FlexibleClass<TileMap>(vm).GetObject(), first));
    // Pushed inside the scope, c gets the recorded class with width and Width, so 5 + 5 = 10 and
    // c.getclass() is the root's TileMap.
    Sqrat::RootTable(vm).SetValue("c", &map);
  }
  EXPECT_EQ(g_registrations, 1);
  map.width = 5;
  EXPECT_EQ(Eval<int>(vm, "c.Width() + c.width"), 10);
  EXPECT_TRUE(Eval<bool>(vm, "c.getclass() == TileMap"));
}

// The outer scope starts with nothing current; the inner one only raises scopeDepth to 2 and
// leaves the class made in between current, and leaving it brings the depth back to 1.
TEST_F(SqratFlexible, NestedScopesOnlyCount) {
  ClassDataScope<TileMap> outer(vm);
  EXPECT_FALSE(Sqrat::FindClassData<TileMap>(vm)->current.initialised);
  Sqrat::Class<TileMap, Sqrat::NoConstructor<TileMap>>(vm, "TileMap");
  HSQOBJECT made = CurrentClass(vm);
  {
    ClassDataScope<TileMap> inner(vm);  // would blank the data again if it swapped
    EXPECT_EQ(Sqrat::FindClassData<TileMap>(vm)->scopeDepth, 2);
    EXPECT_TRUE(SameObject(CurrentClass(vm), made));
  }
  EXPECT_EQ(Sqrat::FindClassData<TileMap>(vm)->scopeDepth, 1);
  EXPECT_TRUE(Sqrat::FindClassData<TileMap>(vm)->saved.initialised);
}

// One scope handles both classes; a second scope brings back LayoutInfo's class for the push, so
// info.rows reads 2.
TEST_F(SqratFlexible, ScopesCoverSeveralClassesAtOnce) {
  {
    ClassDataScope<TileMap, LayoutInfo> scope(vm);
    FlexibleClass<TileMap>(vm, "TileMap");
    FlexibleClass<LayoutInfo>(vm, "LayoutInfo").Var("rows", &LayoutInfo::rows);
  }
  EXPECT_TRUE(Sqrat::FindClassData<TileMap>(vm)->saved.initialised);
  EXPECT_TRUE(Sqrat::FindClassData<LayoutInfo>(vm)->saved.initialised);
  LayoutInfo info;
  {
    ClassDataScope<TileMap, LayoutInfo> scope(vm);
    Sqrat::RootTable(vm).SetValue("info", &info);
  }
  EXPECT_EQ(Eval<int>(vm, "info.rows"), 2);
}

// Each VM registers once, giving 2 registrations and two class objects; a VM opened after one is
// closed records nothing until its own registration, the third.
TEST_F(SqratFlexible, EachVmHasItsOwnClassObject) {
  HSQUIRRELVM other = OpenVm();
  TileMap map;
  PushTileMap(vm, "m", &map);
  PushTileMap(other, "m", &map);
  EXPECT_EQ(g_registrations, 2);
  EXPECT_FALSE(SameObject(CurrentClass(vm), CurrentClass(other)));
  {
    ClassDataScope<TileMap> a(vm);
    ClassDataScope<TileMap> b(other);
    EXPECT_TRUE(SameObject(FlexibleClass<TileMap>(vm).GetObject(), CurrentClass(vm)));
    EXPECT_TRUE(SameObject(FlexibleClass<TileMap>(other).GetObject(), CurrentClass(other)));
  }
  map.width = 3;
  EXPECT_EQ(Eval<int>(vm, "m.width"), 3);
  EXPECT_EQ(Eval<int>(other, "m.Width()"), 3);
  EXPECT_NE(RunScript(vm, "TileMap();"), "");  // no constructor for scripts
  sq_close(other);

  // A VM opened afterwards starts with nothing recorded, at whatever address.
  HSQUIRRELVM fresh = OpenVm();
  {
    ClassDataScope<TileMap> scope(fresh);
    EXPECT_FALSE(Sqrat::FindClassData<TileMap>(fresh)->saved.initialised);
  }
  PushTileMap(fresh, "m", &map);
  EXPECT_EQ(g_registrations, 3);
  EXPECT_EQ(Eval<int>(fresh, "m.width"), 3);
  sq_close(fresh);
}

// TileMap is Trackable, so after the map is destroyed the borrowed instance raises an error
// instead of calling into it.
TEST_F(SqratFlexible, ABorrowedInstanceOutlivingItsObjectRaisesAnError) {
  auto map = std::make_unique<TileMap>();
  PushTileMap(vm, "m", map.get());
  map.reset();
  EXPECT_EQ(RunScript(vm, "m.Width();"), "the native object of this 'TileMap' instance no longer exists");
}

// Resource has a pure virtual Kind, yet it registers; a Resource* to an ImageResource dispatches
// Kind to 2, and Cast<Resource&> gives back the same object.
TEST_F(SqratFlexible, AbstractClassesRegisterAndCallVirtually) {
  {
    ClassDataScope<Resource> scope(vm);
    FlexibleClass<Resource> cls(vm, "Resource");
    cls.Func("Kind", &Resource::Kind);
    Sqrat::RootTable(vm).Bind("Resource", cls);
  }
  ImageResource image;
  Sqrat::RootTable(vm).SetValue("r", static_cast<Resource*>(&image));
  EXPECT_EQ(Eval<int>(vm, "r.Kind()"), 2);
  Resource& ref = Sqrat::RootTable(vm).GetSlot("r").Cast<Resource&>();
  EXPECT_EQ(&ref, &image);
}

}  // namespace

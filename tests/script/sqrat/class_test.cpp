// Native classes bound to scripts: members, constructors, inheritance,
// allocation policies, object lifetimes, and registration per VM.
#include <memory>
#include <string>
#include <utility>

#include "tests/script/sqrat/TestVm.h"

namespace {

using sqrat_test::Eval;
using sqrat_test::OpenVm;
using sqrat_test::VmTest;
using SqratBinding = VmTest;

// Every constructor, including the copy constructor, raises live and the destructor lowers it, so
// a test can tell how many native objects the script instances still hold.
struct Counter {
  // Shared by all tests: the fixture and the per-VM tests set it to 0 before binding, and the
  // fixture's TearDown expects 0 once the VM is closed.
  static inline int live = 0;
  int value = 0;
  float scale = 1.0f;
  std::string name;
  // Const, so it is bound with ConstVar; script writes to it raise "member 'id' is read-only".
  const int id = 7;

  Counter() { ++live; }
  explicit Counter(int v) : value(v) { ++live; }
  Counter(int v, std::string n) : value(v), name(std::move(n)) { ++live; }
  // Counts as a new live object; Twice and native pushes by value go through this constructor,
  // which is why they show up in live.
  Counter(const Counter& o) : value(o.value), scale(o.scale), name(o.name) { ++live; }
  ~Counter() { --live; }

  int Add(int n) { return value += n; }
  int Get() const { return value; }
  void Set(int v) { value = v; }
  // Doubles the copy, not the receiver: with value 15, c.Twice().value is 30 while c.value stays
  // 15.
  Counter Twice() const {
    Counter c(*this);
    c.value *= 2;
    return c;
  }
  int Combine(const Counter& other) const { return value + other.value; }
  static int Answer() { return 42; }
};

// A free function whose first parameter is the instance, bound with Func as a member: c.Triple()
// with value 15 gives 45.
int Triple(const Counter* c) { return c->value * 3; }

// A raw Squirrel function: stack slot 1 is the instance and sq_gettop(v) - 1 counts the script
// arguments, so c.Raw(1, 2) with value 15 pushes 15 + 2 = 17. Returning 1 tells the VM one result
// was pushed.
SQInteger RawMember(HSQUIRRELVM v) {
  Counter* c = Sqrat::GetInstance<Counter>(v, 1);
  sq_pushinteger(v, c->value + (SQInteger)(sq_gettop(v) - 1));
  return 1;
}

// The name is a parameter so one VM can bind the same C++ class as "Tally" in the per-VM test.
void BindCounter(HSQUIRRELVM vm, const char* name = "Counter") {
  Sqrat::Class<Counter> cls(vm, name);
  // The Ctor overloads are picked by argument count. The three Pick entries are also picked by
  // count: 0 calls Get, 1 calls Add, 2 calls the lambda (value + a * b).
  cls.Ctor<int>()
      .Ctor<int, std::string>()
      .Var("value", &Counter::value)
      .Var("scale", &Counter::scale)
      .Var("name", &Counter::name)
      .ConstVar("id", &Counter::id)
      .Prop("prop", &Counter::Get, &Counter::Set)
      .Prop("readonly", &Counter::Get)
      .Func("Add", &Counter::Add)
      .Func("Twice", &Counter::Twice)
      .Func("Combine", &Counter::Combine)
      .Func("Triple", &Triple)
      .StaticFunc("Answer", &Counter::Answer)
      .Overload("Pick", &Counter::Get)
      .Overload("Pick", &Counter::Add)
      .Overload("Pick", [](Counter* c, int a, int b) { return c->value + a * b; })
      .SquirrelFunc("Raw", &RawMember);
  // Scripts reach the class only through this root-table slot; without it, Counter(...) is an
  // unknown index.
  Sqrat::RootTable(vm).Bind(name, cls);
}

class SqratClasses : public VmTest {
 protected:
  // live is zeroed before binding so objects left by an earlier test don't count against this one.
  void SetUp() override {
    VmTest::SetUp();
    Counter::live = 0;
    BindCounter(vm);
  }
  // VmTest::TearDown closes the VM first, so the check sees every instance the VM owned released.
  void TearDown() override {
    VmTest::TearDown();
    EXPECT_EQ(Counter::live, 0) << "native objects outlived their VM";
  }
};

TEST_F(SqratClasses, MembersFromScripts) {
  // The "::" slot puts c in the root table, where the later Eval calls find it.
  ASSERT_EQ(Run("::c <- Counter(5);"), "");
  EXPECT_EQ(Eval<int>("c.value"), 5);
  // An integer is assigned to the float member scale, and reads back as 3.0.
  EXPECT_EQ(Run("c.value = 8; c.scale = 3; c.name = \"n\";"), "");
  EXPECT_EQ(Eval<int>("c.value"), 8);
  EXPECT_FLOAT_EQ(Eval<float>("c.scale"), 3.0f);
  EXPECT_EQ(Eval<std::string>("c.name"), "n");
  EXPECT_EQ(Eval<int>("c.id"), 7);
  EXPECT_EQ(Eval<int>("c.prop"), 8);
  EXPECT_EQ(Run("c.prop = 11;"), "");
  EXPECT_EQ(Eval<int>("c.readonly"), 11);
  // Add changes the object: the 11 set through prop plus 4 is 15, the value the next checks rely
  // on.
  EXPECT_EQ(Eval<int>("c.Add(4)"), 15);
  EXPECT_EQ(Eval<int>("c.Triple()"), 45);
  EXPECT_EQ(Eval<int>("c.Twice().value"), 30);
  EXPECT_EQ(Eval<int>("c.value"), 15);  // Twice returned a copy
  // Combine takes another instance by const reference: 15 + 1 = 16.
  EXPECT_EQ(Eval<int>("c.Combine(Counter(1))"), 16);
  EXPECT_EQ(Eval<int>("c.Answer() + Counter.Answer()"), 84);
  EXPECT_EQ(Eval<int>("c.Raw(1, 2)"), 17);
  // Zero arguments select Get; two select the lambda, 15 + 2 * 3 = 21; one selects Add, which
  // leaves value at 16.
  EXPECT_EQ(Eval<int>("c.Pick()"), 15);
  EXPECT_EQ(Eval<int>("c.Pick(2, 3)"), 21);
  EXPECT_EQ(Eval<int>("c.Pick(1)"), 16);
  EXPECT_EQ(Eval<std::string>("typeof c"), "Counter");
  EXPECT_TRUE(Eval<bool>("c instanceof Counter"));
  EXPECT_EQ(Eval<int>("Counter().value"), 0);
  EXPECT_EQ(Eval<std::string>("Counter(2, \"two\").name"), "two");
  EXPECT_EQ(Eval<int>("Counter(2, \"two\", 3).value"), 0);  // no constructor for 3: the policy's default
}

// Unbuilt's constructor never calls Counter's, so its instances carry no native object. Each case
// runs inside a function that returns the caught error, or "none" when nothing was thrown, so Eval
// reads the message as a string.
TEST_F(SqratClasses, MisuseRaisesScriptErrors) {
  ASSERT_EQ(Run("::c <- Counter(1); class Unbuilt extends Counter { constructor() {} }"), "");
  struct Case {
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"c.value = \"x\"", "argument 2: expected 'integer', got 'string'"},
      {"c.id = 3", "member 'id' is read-only"},
      {"c.readonly = 3", "member 'readonly' is read-only"},
      {"c.Combine(3)", "argument 1: expected 'Counter', got 'integer'"},
      {"c.Combine(null)", "argument 1: expected 'Counter', got 'null'"},
      {"c.Add()", "wrong number of arguments: expected 1, got 0"},
      {"Counter.Add.call({}, 1)", "this: expected 'Counter', got 'table'"},
      {"Unbuilt().Add(1)", "this 'Counter' instance has no native object (was it constructed?)"},
      {"c.constructor(3)", "this 'Counter' instance is already constructed"},
      {"Counter(\"x\")", "argument 1: expected 'integer', got 'string'"},
      {"c.Pick(1, 2, 3)", "wrong number of arguments: no overload takes 3"},
      {"c._set(\"value\")", "the index '_set' does not exist"},  // metamethods are not members
  };
  for (const Case& k : cases) {
    std::string src =
        std::string("(function() { try { ") + k.code + "; } catch (e) { return e; } return \"none\"; })()";
    EXPECT_EQ(Eval<std::string>(src), k.message) << k.code;
  }
  // Unknown members stay the VM's own error.
  EXPECT_EQ(Run("c.nothing"), "the index 'nothing' does not exist");
  EXPECT_EQ(Run("c.nothing = 1"), "the index 'nothing' does not exist");
}

// Ten instances are appended, two removed, then the list is cleared while ::t keeps the copy from
// Twice, so live goes 10, 8, 1 and 0 once ::t is nulled.
TEST_F(SqratClasses, NativeObjectsDieWithTheirInstances) {
  ASSERT_EQ(Run("::list <- []; for (local i = 0; i < 10; ++i) list.append(Counter(i));"), "");
  EXPECT_EQ(Counter::live, 10);
  ASSERT_EQ(Run("list.remove(0); list.remove(0);"), "");
  EXPECT_EQ(Counter::live, 8);
  ASSERT_EQ(Run("::t <- list[0].Twice(); list.clear();"), "");
  EXPECT_EQ(Counter::live, 1);
  ASSERT_EQ(Run("::t <- null;"), "");
  EXPECT_EQ(Counter::live, 0);
  // Instances caught in a reference cycle go when the collector runs.
  ASSERT_EQ(Run("local t = { c = Counter(1) }; t.self <- t;"), "");
  EXPECT_EQ(Counter::live, 1);
  ASSERT_EQ(Run("collectgarbage();"), "");
  EXPECT_EQ(Counter::live, 0);
  // A failed construction leaves nothing behind.
  EXPECT_NE(Run("Counter(\"bad\");"), "");
  EXPECT_EQ(Counter::live, 0);
}

// SetValue stores a copy made by the copy constructor, so live is 2: the local and the VM's copy.
// A script write changes only the copy, which Cast<Counter*> then points at.
TEST_F(SqratClasses, NativeCodePushesCopiesThroughTheClass) {
  Counter native(21);
  Sqrat::RootTable root(vm);
  root.SetValue("copy", native);
  EXPECT_EQ(Counter::live, 2);
  ASSERT_EQ(Run("copy.value = 1;"), "");
  EXPECT_EQ(native.value, 21);
  Counter* back = root.GetSlot("copy").Cast<Counter*>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->value, 1);
  EXPECT_EQ(root.GetSlot("copy").Cast<Counter>().value, 1);
}

// Class<Counter>(vm, false) opens the existing registration, so c, made before the new members,
// still sees alias, Get and Answer2.
TEST_F(SqratClasses, MembersAddedAfterInstancesExist) {
  ASSERT_EQ(Run("::c <- Counter(6);"), "");
  Sqrat::Class<Counter> more(vm, false);  // adds to the current registration
  more.Var("alias", &Counter::value).Func("Get", &Counter::Get).StaticFunc("Answer2", &Counter::Answer);
  EXPECT_EQ(Eval<int>("c.alias"), 6);
  EXPECT_EQ(Eval<int>("c.Get()"), 6);
  EXPECT_EQ(Eval<int>("c.Answer2()"), 42);
  EXPECT_EQ(Eval<int>("Counter(2).Get()"), 2);
}

// alias is read and written enough times to be remembered, then bound again to scale. Reads and
// writes must then reach scale (2.5, then 4) and leave value at 8. Rebinding it as a function,
// c.alias() calls Get and returns 8; got rebound from Get (8 + 8 = 16) to Triple gives 8 * 3 = 24.
TEST_F(SqratClasses, AMemberBoundAgainAnswersWithItsNewAccessor) {
  ASSERT_EQ(Run("::c <- Counter(6); c.scale = 2.5;"), "");
  Sqrat::Class<Counter> more(vm, false);
  more.Var("alias", &Counter::value);
  // Read and written often enough to be remembered.
  EXPECT_EQ(Eval<int>("c.alias + c.alias"), 12);
  EXPECT_EQ(Run("c.alias = 7; c.alias = 8;"), "");
  EXPECT_EQ(Eval<int>("c.value"), 8);
  more.Var("alias", &Counter::scale);
  EXPECT_FLOAT_EQ(Eval<float>("c.alias"), 2.5f);
  EXPECT_EQ(Run("c.alias = 4;"), "");
  EXPECT_FLOAT_EQ(Eval<float>("c.scale"), 4.0f);
  EXPECT_EQ(Eval<int>("c.value"), 8);
  // A function added under a remembered name reads as that function.
  more.Func("alias", &Counter::Get);
  EXPECT_EQ(Eval<int>("c.alias()"), 8);
  // So does a property read through its getter function.
  more.Prop("got", &Counter::Get);
  EXPECT_EQ(Eval<int>("c.got + c.got"), 16);
  more.Prop("got", &Triple);
  EXPECT_EQ(Eval<int>("c.got"), 24);
}

// A new Class under the same name, bound to the root, replaces the class object. old keeps the
// earlier class, so old.Add(1) gives 3 + 1 = 4, while new instances lack Add and pushes from
// native code use the new class.
TEST_F(SqratClasses, RegisteringAgainReplacesTheRegistration) {
  ASSERT_EQ(Run("::old <- Counter(3); ::OldClass <- Counter;"), "");
  Sqrat::Class<Counter> again(vm, "Counter");
  again.Var("value", &Counter::value).Func("Get", &Counter::Get);
  Sqrat::RootTable(vm).Bind("Counter", again);
  EXPECT_FALSE(Eval<bool>("OldClass == Counter"));
  EXPECT_EQ(Eval<int>("old.Add(1)"), 4);  // made before: keeps its class
  EXPECT_EQ(Eval<int>("Counter().Get()"), 0);
  EXPECT_NE(Run("Counter().Add(1);"), "");  // the new registration has no Add
  // Native pushes use the new class.
  Sqrat::RootTable(vm).SetValue("pushed", Counter(9));
  EXPECT_TRUE(Eval<bool>("pushed instanceof Counter"));
  EXPECT_FALSE(Eval<bool>("pushed instanceof OldClass"));
}

// Many members read in turn: each name answers its own member, however the
// names share the slots of the binding's lookup memory.
struct Many {
  // Filled with i * i so the script can compute each expected value.
  int field[40];
  Many() {
    for (int i = 0; i < 40; ++i) field[i] = i * i;
  }
};

// One instantiation per index, so every property has its own getter function.
template <int I>
int ManyField(const Many* m) {
  return m->field[I];
}

// The fold expression binds f0 to f39, each a read-only property with its own getter.
template <int... I>
void BindMany(Sqrat::Class<Many>& cls, std::integer_sequence<int, I...>) {
  (cls.Prop(("f" + std::to_string(I)).c_str(), &ManyField<I>), ...);
}

// Three passes read every property, so the second and third read whatever the binding remembered
// from the first. Each index whose value isn't i * i is appended to wrong, which must stay empty.
TEST_F(SqratBinding, EveryOfManyMembersAnswersItsOwnValue) {
  Sqrat::Class<Many> cls(vm, "Many");
  BindMany(cls, std::make_integer_sequence<int, 40>());
  Sqrat::RootTable(vm).Bind("Many", cls);
  EXPECT_EQ(Eval<std::string>("(function() { local m = Many(), wrong = \"\";"
                              " for (local pass = 0; pass < 3; ++pass)"
                              "  for (local i = 0; i < 40; ++i) if (m[\"f\" + i] != i * i) wrong += i + \" \";"
                              " return wrong; })()"),
            "");
}

/* ---- inheritance ---- */

struct Pad {
  // Polymorphic and holding data, so Shape sits at a non-zero offset inside Square.
  virtual ~Pad() = default;
  double pad[3] = {0, 0, 0};
};

struct Shape {
  virtual ~Shape() = default;
  int sides = 0;
  virtual std::string Name() const { return "shape"; }
  int Sides() const { return sides; }
};

// Shape is not the first base: a Square* and its Shape* differ.
struct Square : Pad, Shape {
  Square() { sides = 4; }
  float edge = 2.0f;
  std::string Name() const override { return "square"; }
  float Area() const { return edge * edge; }
};

int SidesOf(const Shape& s) { return s.sides; }
float AreaOf(Square* s) { return s->Area(); }

// Shape's members are called on a Square instance: Sides and SidesOf need the Shape part, Name
// dispatches virtually to "square", and Area gives 3 * 3 = 9. A plain Shape is refused by AreaOf
// and has no edge. The Prop added to Shape afterwards gives 5 * 2 = 10 on s.
TEST_F(SqratBinding, DerivedClassesShareTheBaseMembers) {
  Sqrat::RootTable root(vm);
  Sqrat::Class<Shape> shape(vm, "Shape");
  shape.Var("sides", &Shape::sides).Func("Name", &Shape::Name).Func("Sides", &Shape::Sides);
  root.Bind("Shape", shape);
  Sqrat::DerivedClass<Square, Shape> square(vm, "Square");
  square.Var("edge", &Square::edge).Func("Area", &Square::Area);
  root.Bind("Square", square);
  root.Func("SidesOf", &SidesOf).Func("AreaOf", &AreaOf);

  ASSERT_EQ(Run("::s <- Square(); s.edge = 3;"), "");
  EXPECT_EQ(Eval<int>("s.sides"), 4);
  EXPECT_EQ(Eval<int>("s.Sides()"), 4);
  EXPECT_EQ(Eval<std::string>("s.Name()"), "square");
  EXPECT_FLOAT_EQ(Eval<float>("s.Area()"), 9.0f);
  EXPECT_EQ(Run("s.sides = 5;"), "");
  EXPECT_EQ(Eval<int>("SidesOf(s)"), 5);
  EXPECT_FLOAT_EQ(Eval<float>("AreaOf(s)"), 9.0f);
  EXPECT_TRUE(Eval<bool>("s instanceof Shape"));
  EXPECT_EQ(Eval<std::string>("typeof s"), "Square");
  EXPECT_EQ(Eval<std::string>("Shape().Name()"), "shape");
  EXPECT_EQ(Eval<std::string>("(function() { try { AreaOf(Shape()); } catch (e) { return e; } })()"),
            "argument 1: expected 'Square', got 'Shape'");
  EXPECT_EQ(Eval<std::string>("(function() { try { Shape().edge; } catch (e) { return \"missing\"; } })()"), "missing");
  // Members bound on the base later reach derived instances too.
  Sqrat::Class<Shape>(vm, false).Prop("twice", [](const Shape* p) { return p->sides * 2; });
  EXPECT_EQ(Eval<int>("s.twice"), 10);
}

// Nothing is registered in this fixture's VM, so creating the derived class throws.
TEST_F(SqratBinding, DerivedClassNeedsItsBaseRegistered) {
  EXPECT_THROW((Sqrat::DerivedClass<Square, Shape>(vm, "Square")), Sqrat::Exception);
}

/* ---- allocation policies ---- */

struct Pooled {
  int v = 5;
};

// New serves script construction and ignores the script's arguments; stack slot 1 is the new
// instance. Copy serves native pushes, with idx the instance's slot and value the source object.
// Delete receives the pointer and the size, which must equal sizeof(Pooled).
struct CountingPolicy {
  static inline int news = 0, copies = 0, deletes = 0;
  static SQInteger New(HSQUIRRELVM v) {
    ++news;
    return Sqrat::SetInstance(v, 1, new Pooled(), &Delete);
  }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    ++copies;
    return Sqrat::SetInstance(v, idx, new Pooled(*static_cast<const Pooled*>(value)), &Delete);
  }
  static SQInteger Delete(SQUserPointer p, SQInteger size) {
    ++deletes;
    EXPECT_EQ(size, (SQInteger)sizeof(Pooled));
    delete static_cast<Pooled*>(p);
    return 0;
  }
};

TEST_F(SqratBinding, CustomPoliciesMakeCopyAndDelete) {
  // The counters are static, so they are reset at the start.
  CountingPolicy::news = CountingPolicy::copies = CountingPolicy::deletes = 0;
  {
    Sqrat::Class<Pooled, CountingPolicy> cls(vm, "Pooled");
    cls.Var("v", &Pooled::v);
    Sqrat::RootTable(vm).Bind("Pooled", cls);
  }
  // a and b count as 2 news and the push of c as 1 copy, so a.v + c.v is 5 + 9 = 14. Nulling a and
  // c gives 2 deletes, and b's comes only when the VM closes, making 3. vm is set to nullptr so
  // TearDown doesn't close it again.
  ASSERT_EQ(Run("::a <- Pooled(1, 2, 3); ::b <- Pooled();"), "");  // script arguments go nowhere
  Sqrat::RootTable(vm).SetValue("c", Pooled{9});
  EXPECT_EQ(CountingPolicy::news, 2);
  EXPECT_EQ(CountingPolicy::copies, 1);
  EXPECT_EQ(Eval<int>("a.v + c.v"), 14);
  ASSERT_EQ(Run("::a <- null; ::c <- null;"), "");
  EXPECT_EQ(CountingPolicy::deletes, 2);
  sq_close(vm);
  vm = nullptr;
  EXPECT_EQ(CountingPolicy::deletes, 3);
}

struct Fixed {
  int v = 1;
};

// NoConstructor rejects script construction but still allows native pushes by copy. NoCopy allows
// script construction, but a push by value throws and leaves no "p" slot.
TEST_F(SqratBinding, NoConstructorAndNoCopy) {
  Sqrat::RootTable root(vm);
  Sqrat::Class<Fixed, Sqrat::NoConstructor<Fixed>> fixed(vm, "Fixed");
  fixed.Var("v", &Fixed::v);
  root.Bind("Fixed", fixed);
  EXPECT_EQ(Run("Fixed();"), "'Fixed' cannot be constructed from scripts");
  root.SetValue("f", Fixed{3});
  EXPECT_EQ(Eval<int>("f.v"), 3);

  Sqrat::Class<Pooled, Sqrat::NoCopy<Pooled>> single(vm, "Single");
  root.Bind("Single", single);
  EXPECT_EQ(Run("::s <- Single();"), "");
  EXPECT_THROW(root.SetValue("p", Pooled{}), Sqrat::Exception);
  EXPECT_FALSE(root.HasKey("p"));
}

/* ---- objects scripts borrow or share ---- */

struct Layer : Sqrat::Trackable {
  int depth = 3;
  int Depth() const { return depth; }
};

// CurrentLayer hands scripts this pointer; once it is null, scripts get null.
Layer* g_layer = nullptr;
Layer* CurrentLayer() { return g_layer; }

// A pushed pointer is borrowed: a and b refer to the one Layer, and dropping b leaves it alone.
// After the Layer is destroyed, every route to it, including calling through the class with call,
// raises the same error.
TEST_F(SqratBinding, BorrowedObjectsAreCheckedBeforeEveryUse) {
  Sqrat::RootTable root(vm);
  Sqrat::Class<Layer, Sqrat::NoConstructor<Layer>> cls(vm, "Layer");
  cls.Var("depth", &Layer::depth).Func("Depth", &Layer::Depth);
  root.Bind("Layer", cls);
  root.Func("CurrentLayer", &CurrentLayer);

  auto layer = std::make_unique<Layer>();
  g_layer = layer.get();
  ASSERT_EQ(Run("::a <- CurrentLayer(); ::b <- CurrentLayer(); a.depth = 8;"), "");
  EXPECT_EQ(layer->depth, 8);  // the same object, not a copy
  EXPECT_EQ(Eval<int>("b.Depth()"), 8);
  ASSERT_EQ(Run("::b <- null;"), "");  // dropping an instance leaves the object alone
  EXPECT_EQ(layer->Depth(), 8);

  layer.reset();
  g_layer = nullptr;
  const char* uses[] = {"a.depth", "a.depth = 1", "a.Depth()", "Layer.Depth.call(a)"};
  for (const char* use : uses) {
    EXPECT_EQ(Run(use), "the native object of this 'Layer' instance no longer exists") << use;
  }
  EXPECT_TRUE(Eval<bool>("CurrentLayer() == null"));
  // a is cleared before TearDown closes the VM.
  ASSERT_EQ(Run("::a <- null;"), "");
}

// enable_shared_from_this lets SharedPolicy::Copy recover an owning pointer from a bare object.
// The constructor takes the VM because New passes it.
struct Actor : std::enable_shared_from_this<Actor> {
  explicit Actor(HSQUIRRELVM) {}
  int hp = 10;
};

// Shares instead of copying, as game objects do.
struct SharedPolicy {
  // Copy shares the pushed object instead of duplicating it, and Delete frees nothing itself.
  static SQInteger New(HSQUIRRELVM v) { return Sqrat::SetSharedInstance(v, 1, std::make_shared<Actor>(v)); }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    auto self = const_cast<Actor*>(static_cast<const Actor*>(value))->shared_from_this();
    return Sqrat::SetSharedInstance(v, idx, std::move(self));
  }
  static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

// The native holder: Keep takes a share from the script instance, making use_count 2 until ::a is
// nulled.
std::shared_ptr<Actor> g_kept;
void Keep(std::shared_ptr<Actor> a) { g_kept = std::move(a); }
int HpOf(Actor& a) { return a.hp; }

TEST_F(SqratBinding, SharedObjectsLiveWhileAnyOwnerHoldsThem) {
  Sqrat::RootTable root(vm);
  Sqrat::Class<Actor, SharedPolicy> cls(vm, "Actor");
  cls.Var("hp", &Actor::hp);
  root.Bind("Actor", cls);
  root.Func("Keep", &Keep).Func("HpOf", &HpOf);

  ASSERT_EQ(Run("::a <- Actor(); a.hp = 4; Keep(a);"), "");
  ASSERT_TRUE(g_kept);
  EXPECT_EQ(g_kept->hp, 4);
  std::weak_ptr<Actor> watch = g_kept;
  EXPECT_EQ(watch.use_count(), 2);
  ASSERT_EQ(Run("::a <- null;"), "");
  EXPECT_EQ(watch.use_count(), 1);  // the native holder keeps it

  // Handed back twice: two instances of one object.
  Actor& kept = *g_kept;
  // The reference goes through Copy and the shared_ptr is pushed directly; both instances share
  // one Actor, so a write through x shows through y and HpOf(y). The Actor outlives g_kept until
  // both slots are nulled.
  root.SetValue("x", kept);
  root.SetValue("y", g_kept);
  ASSERT_EQ(Run("x.hp = 77;"), "");
  EXPECT_EQ(Eval<int>("y.hp"), 77);
  EXPECT_EQ(Eval<int>("HpOf(y)"), 77);
  g_kept.reset();
  EXPECT_FALSE(watch.expired());
  ASSERT_EQ(Run("::x <- null; ::y <- null;"), "");
  EXPECT_TRUE(watch.expired());
}

/* ---- registration per VM ---- */

TEST(SqratPerVm, OneClassBoundInTwoVmsAtOnce) {
  // No fixture here, so live is reset by hand.
  Counter::live = 0;
  HSQUIRRELVM a = OpenVm();
  HSQUIRRELVM b = OpenVm();
  BindCounter(a);
  BindCounter(b, "Tally");
  // Get is added only to b's registration, so calling c.Get() in a fails.
  Sqrat::Class<Counter>(b, false).Func("Get", &Counter::Get);

  ASSERT_EQ(sqrat_test::RunScript(a, "::c <- Counter(1);"), "");
  ASSERT_EQ(sqrat_test::RunScript(b, "::c <- Tally(2);"), "");
  EXPECT_EQ(Eval<int>(a, "c.Add(10)"), 11);
  EXPECT_EQ(Eval<int>(b, "c.Get()"), 2);
  EXPECT_NE(sqrat_test::RunScript(a, "c.Get();"), "");
  EXPECT_EQ(Eval<std::string>(a, "typeof c"), "Counter");
  EXPECT_EQ(Eval<std::string>(b, "typeof c"), "Tally");

  Sqrat::RootTable(a).SetValue("pushed", Counter(5));
  Sqrat::RootTable(b).SetValue("pushed", Counter(6));
  EXPECT_TRUE(Eval<bool>(a, "pushed instanceof Counter"));
  EXPECT_TRUE(Eval<bool>(b, "pushed instanceof Tally"));

  // Closing a leaves b's class and objects alone: b's c is 2 + 1 = 3, plus pushed's 6, for 9.
  sq_close(a);
  EXPECT_EQ(Eval<int>(b, "c.Add(1) + pushed.value"), 9);
  sq_close(b);
  EXPECT_EQ(Counter::live, 0);
}

TEST(SqratPerVm, ANewVmNeverSeesAClosedVmsClasses) {
  // Whatever address the new VM gets, it starts with no class data.
  for (int i = 0; i < 4; ++i) {
    // Before binding there is no class data and a push by value throws; after binding the data
    // exists. Closing and reopening four times checks that none of it survives a close.
    HSQUIRRELVM v = OpenVm();
    EXPECT_EQ(Sqrat::FindClassData<Counter>(v), nullptr) << "round " << i;
    EXPECT_THROW(Sqrat::RootTable(v).SetValue("c", Counter(1)), Sqrat::Exception);
    BindCounter(v);
    ASSERT_NE(Sqrat::FindClassData<Counter>(v), nullptr);
    sq_close(v);
  }
}

// A thread from sq_newthread finds its parent's class data and shares its root table, so a push
// from the thread is visible in v: 4 + 1 = 5.
TEST(SqratPerVm, ThreadsShareTheirVmsClasses) {
  HSQUIRRELVM v = OpenVm();
  BindCounter(v);
  HSQUIRRELVM thread = sq_newthread(v, 64);
  ASSERT_EQ(Sqrat::FindClassData<Counter>(thread), Sqrat::FindClassData<Counter>(v));
  Sqrat::RootTable(thread).SetValue("fromThread", Counter(4));
  EXPECT_EQ(Eval<int>(v, "fromThread.Add(1)"), 5);
  // sq_newthread left the thread on v's stack; it is popped before closing.
  sq_pop(v, 1);
  sq_close(v);
}

}  // namespace

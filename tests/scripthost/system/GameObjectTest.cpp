/*
 * Tests game objects derived from Object that Squirrel scripts create through Sqrat with a shared
 * pool allocator, and checks who owns them and when they die. gLiveGadgets goes up in both Gadget
 * constructors and down in the destructor, so each test can tell destruction from survival and
 * copying from sharing. The GameObjects fixture binds Gadget and a Keep function that parks a
 * shared_ptr in gKept, so native code can hold what a script made; the fixture's destructor drops
 * that holder. The cases cover a script as sole owner, a native holder outliving the script,
 * sharing without copying, refusal of an object outside shared ownership, construction after
 * shutdown, and the last release on another thread.
 */
#include <atomic>

#include "scripthost/system/PoolAllocator.h"
#include "tests/scripthost/system/SystemTestSupport.h"

namespace Corvel::test {
namespace {

// Atomic because the last reference can be dropped on a worker thread, as in the test at the end
// of this file.
std::atomic<int> gLiveGadgets{0};

// A game object as subsystem 3 makes them: built with the calling VM,
// attached to its system.
class Gadget : public Object {
 public:
  explicit Gadget(HSQUIRRELVM vm) {
    // Attaching takes the system from the calling VM; after Shutdown the test below expects
    // construction to fail as a script error with no Gadget left alive.
    AttachSystem(vm);
    ++gLiveGadgets;
  }
  // The copy constructor also counts, so a copy made while handing an object to a script would
  // show up as a second live Gadget.
  Gadget(const Gadget& other) : Object(other), value(other.value) { ++gLiveGadgets; }
  ~Gadget() override { --gLiveGadgets; }
  int value = 0;
};

std::shared_ptr<Gadget> gKept;
void Keep(std::shared_ptr<Gadget> gadget) { gKept = std::move(gadget); }

class GameObjects : public SystemVM {
 protected:
  GameObjects() {
    // Reset for each test because the counter is global across the test binary.
    gLiveGadgets = 0;
    Sqrat::Class<Gadget, Sqrat::SharedPoolAllocator<Gadget>> gadget(v_, "Gadget");
    gadget.Var("value", &Gadget::value);
    Sqrat::RootTable root(v_);
    root.Bind("Gadget", gadget);
    root.Func("Keep", &Keep);
  }
  ~GameObjects() override { gKept.reset(); }
};

TEST_F(GameObjects, ScriptInstanceIsTheOnlyOwnerByDefault) {
  ASSERT_EQ(Run("g <- Gadget(); g.value = 4;"), "");
  EXPECT_EQ(gLiveGadgets, 1);
  // The cast makes a second shared owner; it is reset before the script clears g so that the
  // script's drop is the last and ends the object.
  auto kept = Sqrat::RootTable(v_).GetSlot("g").Cast<std::shared_ptr<Gadget>>();
  EXPECT_EQ(kept->GetSystem(), system_->GetSelf());
  EXPECT_EQ(kept->GetVM(), v_);
  EXPECT_EQ(kept->GetInput(), system_->GetInput());
  EXPECT_EQ(kept->value, 4);
  kept.reset();
  ASSERT_EQ(Run("g = null;"), "");
  EXPECT_EQ(gLiveGadgets, 0);
}

TEST_F(GameObjects, NativeHolderOutlivesTheScriptReference) {
  ASSERT_EQ(Run("local g = Gadget(); g.value = 9; Keep(g);"), "");
  EXPECT_EQ(gLiveGadgets, 1);
  ASSERT_TRUE(gKept);
  EXPECT_EQ(gKept->value, 9);
  gKept.reset();
  EXPECT_EQ(gLiveGadgets, 0);
}

TEST_F(GameObjects, HandingAnObjectToScriptsSharesIt) {
  ASSERT_EQ(Run("Keep(Gadget());"), "");
  Sqrat::RootTable root(v_);
  root.SetValue("a", *gKept);
  root.SetValue("b", *gKept);
  ASSERT_EQ(Run("a.value = 12;"), "");
  EXPECT_EQ(Eval<int>("b.value"), 12);
  EXPECT_EQ(gKept->value, 12);
  EXPECT_EQ(gLiveGadgets, 1);  // never copied
  // Three owners: gKept itself plus the script values a and b, all sharing one Gadget.
  EXPECT_EQ(gKept.use_count(), 3);
  gKept.reset();
  ASSERT_EQ(Run("a = null;"), "");
  EXPECT_EQ(gLiveGadgets, 1);
  ASSERT_EQ(Run("b = null;"), "");
  EXPECT_EQ(gLiveGadgets, 0);
}

TEST_F(GameObjects, AnObjectOutsideSharedOwnershipIsRefused) {
  Gadget loose(v_);
  // A stack Gadget has no shared owner, so SetValue throws instead of sharing it; the count stays
  // 1 because nothing was copied either.
  EXPECT_THROW(Sqrat::RootTable(v_).SetValue("c", loose), Sqrat::Exception);
  EXPECT_EQ(gLiveGadgets, 1);
}

TEST_F(GameObjects, ConstructingWithoutASystemIsAScriptError) {
  Shutdown();
  EXPECT_NE(Run("local g = Gadget();"), "");
  EXPECT_EQ(gLiveGadgets, 0);
}

TEST_F(GameObjects, LastReferenceOnAnotherThreadReturnsTheChunk) {
  ASSERT_EQ(Run("Keep(Gadget());"), "");
  auto object = std::move(gKept);
  // The lambda holds the only reference, so destruction and the return of the pool chunk happen on
  // the worker thread.
  std::thread([o = std::move(object)]() mutable { o.reset(); }).join();
  EXPECT_EQ(gLiveGadgets, 0);
}

TEST(ObjectBase, SetSystemKeepsTheSystemsOwnReference) {
  auto system = CreateSystem();
  struct Plain : Object {
  } object;
  EXPECT_FALSE(object.GetSystem());
  // Setting from a raw pointer is expected to give back the system's own shared_ptr, equal to the
  // one CreateSystem returned.
  object.SetSystem(static_cast<ISystem*>(system.get()));
  EXPECT_EQ(object.GetSystem(), system);
  object.SetSystem(std::shared_ptr<ISystem>());
  EXPECT_FALSE(object.GetSystem());
  system->Shutdown();
}

}  // namespace
}  // namespace Corvel::test

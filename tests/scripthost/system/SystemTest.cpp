/*
 * Tests three services of System: the per-VM registry, deferred release of script references, and
 * background objects destroyed on a release thread, plus the global update function and input
 * queries. Registry entries form a list whose head is the root VM's foreign pointer, so lookups
 * through a thread VM reach the same list. A release from a thread other than the script thread
 * nulls the caller's handle at once but queues the VM release until Update drains it on the script
 * thread; after Shutdown references are only forgotten unless the host asked to keep the VM.
 * Background objects are listed by AddBackgroundObject and destroyed by a release thread when
 * handed over, while Shutdown calls FinalRelease on whatever is still listed.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/scripthost/system/SystemTestSupport.h"

namespace Corvel::test {
namespace {

struct OtherHost {};  // stands in for another host sharing the registry

TEST(VMRegistry, AppendLookupRemoveThroughRootVM) {
  HSQUIRRELVM v = sq_open(256);
  HSQUIRRELVM thread = sq_newthread(v, 64);
  int a = 0, b = 0;
  // The fields are, in order, the link to the next entry, the object a lookup returns, and the
  // type_info used as the lookup key.
  VMRegistryEntry first{nullptr, &a, &typeid(OtherHost)};
  VMRegistryEntry second{nullptr, &b, &typeid(ISystem)};

  EXPECT_EQ(FindRegistered<ISystem>(v), nullptr);
  EXPECT_TRUE(AppendRegistryEntry(v, first));
  // Appended through a thread VM: lands on the root's list, after the first.
  EXPECT_TRUE(AppendRegistryEntry(thread, second));
  // The list head lives in the root VM's foreign pointer, so the entry appended through the thread
  // VM follows the first one there.
  EXPECT_EQ(sq_getforeignptr(v), &first);
  EXPECT_EQ(first.next, &second);
  EXPECT_EQ(FindRegistryObject(thread, typeid(OtherHost)), &a);
  EXPECT_EQ(FindRegistryObject(thread, typeid(ISystem)), &b);

  // A second append of an entry already listed would make a cycle.
  EXPECT_FALSE(AppendRegistryEntry(v, first));
  // An entry already linked is refused and its link is left unchanged.
  EXPECT_FALSE(AppendRegistryEntry(v, second));
  EXPECT_EQ(second.next, nullptr);

  EXPECT_TRUE(RemoveRegistryEntry(v, first));
  EXPECT_EQ(sq_getforeignptr(v), &second);
  EXPECT_EQ(FindRegistryObject(v, typeid(OtherHost)), nullptr);
  // Removing an entry that is no longer listed reports false.
  EXPECT_FALSE(RemoveRegistryEntry(v, first));
  EXPECT_TRUE(RemoveRegistryEntry(v, second));
  EXPECT_EQ(sq_getforeignptr(v), nullptr);
  sq_close(v);
}

TEST(SystemRegistry, AttachAppendsAfterOtherHostAndShutdownUnlinksOnlyItself) {
  HSQUIRRELVM v = OpenScriptVM();
  int host = 0;
  VMRegistryEntry other{nullptr, &host, &typeid(OtherHost)};
  AppendRegistryEntry(v, other);
  auto system = CreateSystem();
  system->AttachRoot(v);
  EXPECT_EQ(FindRegistered<OtherHost>(v), static_cast<void*>(&host));
  EXPECT_EQ(FindRegistered<ISystem>(v), static_cast<ISystem*>(system.get()));
  // Attaching again (to the same VM) must not link the entry twice.
  system->AttachRoot(v);
  EXPECT_EQ(FindRegistered<ISystem>(v), static_cast<ISystem*>(system.get()));
  ASSERT_NE(other.next, nullptr);
  // Exactly two entries after attaching twice: the other host's and the system's.
  EXPECT_EQ(other.next->next, nullptr);

  system->Shutdown();
  EXPECT_EQ(FindRegistered<ISystem>(v), nullptr);
  // Only the system's own entry is unlinked, so the other host's entry is the head again with
  // nothing after it.
  EXPECT_EQ(sq_getforeignptr(v), &other);
  EXPECT_EQ(other.next, nullptr);
  sq_close(v);
}

using SystemTest = SystemVM;

SQUnsignedInteger RefCountOf(HSQUIRRELVM v, HSQOBJECT& o) { return sq_getrefcount(v, &o); }

// Creates a table and takes one reference so it survives the pop; the returned object carries a
// count of 1 held by the caller.
HSQOBJECT HeldTable(HSQUIRRELVM v) {
  sq_newtable(v);
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  sq_addref(v, &o);
  sq_pop(v, 1);
  return o;
}

TEST_F(SystemTest, ReleasesFromOtherThreadsWaitForTheScriptThread) {
  HSQOBJECT keep = HeldTable(v_);  // holds the table alive to read its count
  HSQOBJECT handle = keep;
  sq_addref(v_, &handle);
  Sqrat::Object object(keep, v_);
  Sqrat::Function function(v_, keep, keep);
  // Five: the HeldTable reference, the handle's addref, the Sqrat::Object, and two for the
  // Sqrat::Function, which holds keep both as its environment and as its function.
  ASSERT_EQ(RefCountOf(v_, keep), 5u);

  std::thread([&] {
    system_->ReleaseHandle(handle);
    system_->ReleaseObject(object);
    system_->ReleaseFunction(function);
  }).join();
  EXPECT_EQ(handle._type, OT_NULL);
  EXPECT_TRUE(object.IsNull());
  EXPECT_TRUE(function.IsNull());
  // Nothing touched the VM off its thread.
  EXPECT_EQ(RefCountOf(v_, keep), 5u);
  // Four queued: the handle, the object and the function's two references, none yet released into
  // the VM.
  EXPECT_EQ(system_->PendingReleaseCount(), 4u);

  system_->Update();
  EXPECT_EQ(system_->PendingReleaseCount(), 0u);
  // Update drains the queue on the script thread: 5 minus 4 leaves the table's own reference.
  EXPECT_EQ(RefCountOf(v_, keep), 1u);
  sq_release(v_, &keep);
}

TEST_F(SystemTest, ReleaseOnTheScriptThreadIsImmediateAndAfterShutdownResetOnly) {
  HSQOBJECT keep = HeldTable(v_);
  HSQOBJECT handle = keep;
  sq_addref(v_, &handle);
  system_->ReleaseHandle(handle);
  EXPECT_EQ(handle._type, OT_NULL);
  // On the script thread the release goes into the VM at once: the count falls from 2 to 1.
  EXPECT_EQ(RefCountOf(v_, keep), 1u);

  HSQOBJECT late = keep;
  sq_addref(v_, &late);
  Sqrat::Object object(keep, v_);
  Shutdown();
  system_->ReleaseHandle(late);
  system_->ReleaseObject(object);
  EXPECT_EQ(late._type, OT_NULL);
  EXPECT_TRUE(object.IsNull());
  // Only forgotten, never released into the VM.
  EXPECT_EQ(RefCountOf(v_, keep), 3u);
  sq_release(v_, &keep);
  sq_release(v_, &keep);
  sq_release(v_, &keep);
}

TEST_F(SystemTest, AHostThatKeepsTheVmAfterShutdownReleasesOnItsThreadUntilDetachVm) {
  HSQOBJECT keep = HeldTable(v_);
  HSQOBJECT handles[3] = {keep, keep, keep};
  for (HSQOBJECT& handle : handles) sq_addref(v_, &handle);
  Sqrat::Object object(keep, v_);
  ASSERT_EQ(RefCountOf(v_, keep), 5u);
  // With this set, releases made after Shutdown on the thread that shut the system down still go
  // into the VM.
  system_->KeepVmAfterShutdown();
  Shutdown();

  // The exit's last script drops objects on the thread that shut the system down.
  system_->ReleaseHandle(handles[0]);
  system_->ReleaseObject(object);
  object.Release();
  // object.Release() finds the object already nulled and changes nothing; 5 minus handles[0] and
  // the object's reference leaves 3.
  EXPECT_EQ(RefCountOf(v_, keep), 3u);
  // No later drain will come for another thread, and after DetachVm the VM is closing.
  std::thread([&] { system_->ReleaseHandle(handles[1]); }).join();
  system_->DetachVm();
  system_->ReleaseHandle(handles[2]);
  for (const HSQOBJECT& handle : handles) EXPECT_EQ(handle._type, OT_NULL);
  // handles[1] from another thread and handles[2] after DetachVm are forgotten without being
  // queued, so the count stays 3 and nothing is pending.
  EXPECT_EQ(RefCountOf(v_, keep), 3u);
  EXPECT_EQ(system_->PendingReleaseCount(), 0u);
  // Drops the table's own reference and the two forgotten ones.
  for (int i = 0; i < 3; ++i) sq_release(v_, &keep);
}

TEST_F(SystemTest, PendingReleasesAreDroppedAtShutdown) {
  HSQOBJECT keep = HeldTable(v_);
  HSQOBJECT handle = keep;
  sq_addref(v_, &handle);
  std::thread([&] { system_->ReleaseHandle(handle); }).join();
  Shutdown();
  // Shutdown carries out the queued release: the count falls from 2 to 1.
  EXPECT_EQ(RefCountOf(v_, keep), 1u);
  sq_release(v_, &keep);
}

// Records where and whether it was destroyed or finally released.
struct Probe {
  // All fields below are read and written under this mutex; changed is signalled on each
  // destruction.
  std::mutex mutex;
  std::condition_variable changed;
  int destroyed = 0;
  int finalReleased = 0;
  std::thread::id destroyedOn;

  bool WaitDestroyed(int count) {
    std::unique_lock lock(mutex);
    // The 20-second bound makes a lost hand-over fail the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return destroyed >= count; });
  }
};

class ProbeObject : public BackgroundObject {
 public:
  explicit ProbeObject(Probe& probe) : probe_(probe) {}
  ~ProbeObject() override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.destroyed;
    probe_.destroyedOn = std::this_thread::get_id();
    probe_.changed.notify_all();
  }
  // Counted apart from destruction so tests can tell the hand-over path, which destroys without
  // it, from the Shutdown path.
  void FinalRelease() override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.finalReleased;
  }

 private:
  Probe& probe_;
};

TEST_F(SystemTest, BackgroundObjectsAreDestroyedOnTheReleaseThread) {
  Probe probe;
  auto object = std::make_shared<ProbeObject>(probe);
  system_->AddBackgroundObject(object);
  std::thread::id workerId;
  // The test thread gives up its reference before the hand-over: a copy kept
  // here could be the last one and end the object on this thread.
  std::thread worker([&, object = std::move(object)]() mutable {
    workerId = std::this_thread::get_id();
    system_->ReleaseBackgroundObject(std::move(object));
  });
  worker.join();
  ASSERT_TRUE(probe.WaitDestroyed(1));
  EXPECT_NE(probe.destroyedOn, std::this_thread::get_id());
  // Destroyed on neither the test thread nor the handing thread, so on the system's release
  // thread.
  EXPECT_NE(probe.destroyedOn, workerId);
  EXPECT_EQ(system_->BackgroundObjectCount(), 0u);
  // A hand-over destroys the object without calling FinalRelease.
  EXPECT_EQ(probe.finalReleased, 0);
}

TEST_F(SystemTest, ManyHandOversFromManyThreadsAreAllReleased) {
  // With a signal that can be lost, some of these would stay queued forever.
  Probe probe;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto object = std::make_shared<ProbeObject>(probe);
        system_->AddBackgroundObject(object);
        system_->ReleaseBackgroundObject(std::move(object));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every one of the 4 × 200 = 800 objects must be destroyed.
  EXPECT_TRUE(probe.WaitDestroyed(kThreads * kEach));
  EXPECT_EQ(system_->BackgroundObjectCount(), 0u);
}

TEST_F(SystemTest, ObjectAddedTwiceHandedOverOnceStaysAliveUntilShutdown) {
  Probe probe;
  auto object = std::make_shared<ProbeObject>(probe);
  system_->AddBackgroundObject(object);
  system_->AddBackgroundObject(object);
  // One hand-over removes one of the two list entries, leaving the object listed once.
  system_->ReleaseBackgroundObject(object);
  // A hand-over of an object the list does not hold is dropped quietly.
  Probe strayProbe;
  system_->ReleaseBackgroundObject(std::make_shared<ProbeObject>(strayProbe));
  object.reset();
  // The stray object's destruction marks that the release thread has worked through what was
  // queued before it.
  ASSERT_TRUE(strayProbe.WaitDestroyed(1));
  // The stray one was queued last, so the first hand-over is done.
  EXPECT_EQ(system_->BackgroundObjectCount(), 1u);
  EXPECT_EQ(probe.destroyed, 0);

  Shutdown();
  // Shutdown calls FinalRelease once on the remaining entry, and its destruction follows.
  EXPECT_EQ(probe.finalReleased, 1);
  EXPECT_EQ(probe.destroyed, 1);
  EXPECT_EQ(system_->BackgroundObjectCount(), 0u);
}

TEST(SystemLifetime, DestroyedWithQueuedObjectsJoinsItsThread) {
  Probe probe;
  {
    auto system = CreateSystem();
    for (int i = 0; i < 50; ++i) {
      auto object = std::make_shared<ProbeObject>(probe);
      system->AddBackgroundObject(object);
      system->ReleaseBackgroundObject(object);
    }
    system->Shutdown();
  }
  // By the time the System is destroyed all 50 queued objects have been destroyed, so its release
  // thread finished the queue before it was joined.
  EXPECT_EQ(probe.destroyed, 50);
}

// An object whose destruction drops the system's last reference: the
// release thread ends up destroying the system itself.
class SystemHolder : public BackgroundObject {
 public:
  SystemHolder(std::shared_ptr<System> system, Probe& probe) : system_(std::move(system)), probe_(probe) {}
  ~SystemHolder() override {
    system_.reset();
    std::lock_guard lock(probe_.mutex);
    ++probe_.destroyed;
    probe_.changed.notify_all();
  }
  void FinalRelease() override {}

 private:
  std::shared_ptr<System> system_;
  Probe& probe_;
};

TEST(SystemLifetime, LastReferenceDroppedOnTheReleaseThread) {
  Probe probe;
  auto system = CreateSystem();
  auto holder = std::make_shared<SystemHolder>(system, probe);
  system->AddBackgroundObject(holder);
  // After reset only the holder keeps the System alive, so the hand-over goes through a raw
  // pointer and the holder's destruction on the release thread ends the System.
  System* raw = system.get();
  system.reset();
  raw->ReleaseBackgroundObject(std::move(holder));
  EXPECT_TRUE(probe.WaitDestroyed(1));
}

TEST_F(SystemTest, GlobalUpdateFunctionRunsWithCorvelAsThis) {
  ASSERT_EQ(Run("count <- 0;"
                "r <- corvel.SetGlobalUpdateFunction(function() { ::count++; ::self <- this; });"),
            "");
  // The call returns the value it was given, here the closure.
  EXPECT_TRUE(Eval<bool>("typeof r == \"function\""));
  system_->Update();
  system_->Update();
  EXPECT_EQ(Eval<int>("count"), 2);
  EXPECT_TRUE(Eval<bool>("self == corvel"));
  // Each Update also updates the input once.
  EXPECT_EQ(input_->updates, 2);
}

TEST_F(SystemTest, NonClosuresClearTheUpdateFunction) {
  // Each value is tried after installing a closure; even a native function such as print clears
  // it.
  for (const char* value : {"null", "{}", "print", "1"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(Run("corvel.SetGlobalUpdateFunction(function() {});"), "");
    ASSERT_TRUE(system_->HasGlobalUpdateFunction());
    ASSERT_EQ(Run(std::string("r <- corvel.SetGlobalUpdateFunction(") + value + ");"), "");
    EXPECT_FALSE(system_->HasGlobalUpdateFunction());
  }
  // r holds the last value passed, 1.
  EXPECT_TRUE(Eval<bool>("r == 1"));
  EXPECT_EQ(Run("corvel.SetGlobalUpdateFunction(null)"), "");
  EXPECT_TRUE(Eval<bool>("corvel.SetGlobalUpdateFunction(null) == null"));
}

TEST_F(SystemTest, UpdateFunctionErrorsAndSelfReplacementDoNotStopUpdates) {
  ASSERT_EQ(Run("n <- 0;"
                "corvel.SetGlobalUpdateFunction(function() {"
                "  ::n++; corvel.SetGlobalUpdateFunction(function() { ::n += 10; throw \"boom\"; }); });"),
            "");
  system_->Update();
  system_->Update();
  system_->Update();
  // Update 1 runs the first function (n = 1), which installs the second; updates 2 and 3 each add
  // 10 and throw, giving 21, so a throwing function stays installed.
  EXPECT_EQ(Eval<int>("n"), 21);
}

TEST_F(SystemTest, KeyAndJoystickQueries) {
  // -1 means nothing is pressed or pushed.
  EXPECT_EQ(system_->GetKeyboardState(), -1);
  EXPECT_EQ(system_->GetJoyAxisState(), -1);
  EXPECT_EQ(system_->GetJoyButtonState(), -1);
  input_->keys[0x1E] = true;
  input_->keys[0x10] = true;
  // With both codes held the lower one, 0x10, is expected.
  EXPECT_EQ(Eval<int>("corvel.GetKeyboardState()"), 0x10);
  EXPECT_TRUE(Eval<bool>("corvel.IsKeyDown(0x1E)"));
  EXPECT_FALSE(Eval<bool>("corvel.IsKeyDown(0x1F)"));
  // The key is held, yet IsPushKey is expected to be false here.
  EXPECT_FALSE(Eval<bool>("corvel.IsPushKey(0x1E)"));

  input_->joystickCount = 2;
  EXPECT_EQ(Eval<int>("corvel.GetJoyNum()"), 2);
  input_->axes[{0, 256}] = 0.5f;  // the threshold itself does not count
  input_->axes[{0, 257}] = -0.5f;
  EXPECT_EQ(Eval<int>("corvel.GetJoyAxisState()"), -1);
  input_->axes[{1, 256}] = -0.7f;
  input_->axes[{0, 259}] = 0.51f;
  // 0.5 and -0.5 sit at the threshold and do not count; joystick 1 passes it at -0.7, but joystick
  // 0's code 259 at 0.51 comes first, so 259.
  EXPECT_EQ(Eval<int>("corvel.GetJoyAxisState()"), 259);

  // Per joystick, codes 512..528 before buttons; an earlier joystick first.
  input_->buttons[{1, 520}] = 1;
  EXPECT_EQ(Eval<int>("corvel.GetJoyButtonState()"), 520);
  input_->buttons[{0, 3}] = 0x80;
  EXPECT_EQ(Eval<int>("corvel.GetJoyButtonState()"), 3);
  input_->buttons[{0, 528}] = 1;
  // Within joystick 0 the code 528 is reported before button 3.
  EXPECT_EQ(Eval<int>("corvel.GetJoyButtonState()"), 528);
  // An absent joystick is skipped.
  input_->present[0] = false;
  EXPECT_EQ(Eval<int>("corvel.GetJoyButtonState()"), 520);
  // With joystick 0 absent, joystick 1's button 520 and its axis 256 at -0.7 are found, so a
  // negative value past the threshold counts too.
  EXPECT_EQ(Eval<int>("corvel.GetJoyAxisState()"), 256);
}

}  // namespace
}  // namespace Corvel::test

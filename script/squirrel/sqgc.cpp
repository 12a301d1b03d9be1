// Cycle collector, run only on request (collectgarbage / sq_collectgarbage, or
// resurrectunreachable, which hands the garbage back instead of freeing it).
//
// Reference counting frees everything that is not part of a cycle. For the
// rest this does trial deletion: every tracked object starts with its
// reference count, references held by other tracked objects are subtracted,
// and whatever is still positive is held from outside (stacks of natives,
// handles, the shared state). Everything reachable from those survives; the
// remainder is garbage, whose references are dropped to break the cycles.
#include <vector>

#include "script/squirrel/sqvm.h"

namespace {
void SubtractInternal(SQRefCounted* child, void*) {
  if (child->gcrefs != INT32_MIN) --child->gcrefs;
}

void MarkReachable(SQRefCounted* child, void* ctx) {
  if (child->gcrefs == INT32_MIN || child->gcrefs == -1) return;
  child->gcrefs = -1;
  static_cast<std::vector<SQCollectable*>*>(ctx)->push_back(static_cast<SQCollectable*>(child));
}
}  // namespace

namespace {
// The script value standing for a collected object; null for the VM's inner objects (outers).
Value ScriptValueOf(SQCollectable* o) {
  if (auto* t = dynamic_cast<SQTable*>(o)) return Value(OT_TABLE, t);
  if (auto* a = dynamic_cast<SQArray*>(o)) return Value(OT_ARRAY, a);
  if (auto* c = dynamic_cast<SQClosure*>(o)) return Value(OT_CLOSURE, c);
  if (auto* n = dynamic_cast<SQNativeClosure*>(o)) return Value(OT_NATIVECLOSURE, n);
  if (auto* g = dynamic_cast<SQGenerator*>(o)) return Value(OT_GENERATOR, g);
  if (auto* k = dynamic_cast<SQClass*>(o)) return Value(OT_CLASS, k);
  if (auto* i = dynamic_cast<SQInstance*>(o)) return Value(OT_INSTANCE, i);
  if (auto* u = dynamic_cast<SQUserData*>(o)) return Value(OT_USERDATA, u);
  if (auto* t = dynamic_cast<SQVM*>(o)) return Value(OT_THREAD, t);
  return Value();
}
}  // namespace

SQInteger sq_gc_collect(SQSharedState* ss, std::vector<Value>* resurrected) {
  for (SQCollectable* o = ss->gchead; o; o = o->gcnext) o->gcrefs = (int32_t)o->refs;
  for (SQCollectable* o = ss->gchead; o; o = o->gcnext) o->Traverse(SubtractInternal, nullptr);
  std::vector<SQCollectable*> work;
  for (SQCollectable* o = ss->gchead; o; o = o->gcnext) {
    if (o->gcrefs > 0) {
      o->gcrefs = -1;
      work.push_back(o);
    }
  }
  while (!work.empty()) {
    SQCollectable* o = work.back();
    work.pop_back();
    o->Traverse(MarkReachable, &work);
  }
  std::vector<SQCollectable*> garbage;
  for (SQCollectable* o = ss->gchead; o; o = o->gcnext) {
    if (o->gcrefs != -1) garbage.push_back(o);
    o->gcrefs = 0;
  }
  if (resurrected) {
    // Kept as they are, each held by the caller's list.
    for (SQCollectable* g : garbage) {
      Value v = ScriptValueOf(g);
      if (v._type != OT_NULL) resurrected->push_back(std::move(v));
    }
    return (SQInteger)garbage.size();
  }
  // Hold every garbage object while cycles are broken so none is freed while another still points at it.
  for (SQCollectable* g : garbage) sq_refinc(g);
  for (SQCollectable* g : garbage) g->Clear();
  for (SQCollectable* g : garbage) sq_refdec(g);
  return (SQInteger)garbage.size();
}

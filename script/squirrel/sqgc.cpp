// Cycle collector, run only on request (collectgarbage / sq_collectgarbage).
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

SQInteger sq_gc_collect(SQSharedState* ss) {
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
  // Hold every garbage object while cycles are broken so none is freed while another still points at it.
  for (SQCollectable* g : garbage) sq_refinc(g);
  for (SQCollectable* g : garbage) g->Clear();
  for (SQCollectable* g : garbage) sq_refdec(g);
  return (SQInteger)garbage.size();
}

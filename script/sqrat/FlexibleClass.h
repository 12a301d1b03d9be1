// Registration of one native class in several VMs that keeps, for each VM,
// the class object its first registration made there.
#ifndef QV_SCRIPT_SQRAT_FLEXIBLECLASS_H
#define QV_SCRIPT_SQRAT_FLEXIBLECLASS_H

#include "script/sqrat/sqrat.h"

namespace Act::SqratEx {

// Brackets a registration of T... in a VM, or a push of their instances.
// While the outermost scope for a VM is open, the VM's class data of each T
// is the data recorded for that VM by its first scope (none for a VM not seen
// before); when a scope closes and nothing was recorded yet, what the
// registration produced is recorded. Nested scopes only count. The records
// live in the VM, so a VM opened at a reused address starts without any, and
// thread VMs share their root VM's.
template <class... T>
class ClassDataScope {
 public:
  explicit ClassDataScope(HSQUIRRELVM vm) : vm_(vm) {
    Sqrat::VMContext& ctx = Sqrat::VMContext::Of(vm_);
    (Enter(ctx, ctx.Class(&Sqrat::ClassType<T>::info)), ...);
  }
  ~ClassDataScope() {
    Sqrat::VMContext& ctx = Sqrat::VMContext::Of(vm_);
    (Leave(ctx, ctx.Class(&Sqrat::ClassType<T>::info)), ...);
  }
  ClassDataScope(const ClassDataScope&) = delete;
  ClassDataScope& operator=(const ClassDataScope&) = delete;

 private:
  void Enter(Sqrat::VMContext& ctx, Sqrat::ClassData& d) {
    if (d.scopeDepth++ > 0) return;
    ctx.Assign(vm_, d.current, d.saved);
  }
  void Leave(Sqrat::VMContext& ctx, Sqrat::ClassData& d) {
    if (!d.saved.initialised) ctx.Assign(vm_, d.saved, d.current);
    --d.scopeDepth;
  }

  HSQUIRRELVM vm_;
};

// The binding of T in one VM, with no constructor for scripts. The first
// binding in a VM makes the script class; later ones find it and add to it.
// As an object it is the class recorded for its VM at the time of asking.
template <class T>
class FlexibleClass : public Sqrat::Class<T, Sqrat::NoConstructor<T>> {
  using Base = Sqrat::Class<T, Sqrat::NoConstructor<T>>;

 public:
  explicit FlexibleClass(HSQUIRRELVM vm, const SQChar* name = nullptr) : Base(vm, name, false) {}
  virtual ~FlexibleClass() = default;

  HSQOBJECT& GetObject() override { return this->Data().current.classObj; }
  const HSQOBJECT& GetObject() const override { return this->Data().current.classObj; }
};

}  // namespace Act::SqratEx

#endif

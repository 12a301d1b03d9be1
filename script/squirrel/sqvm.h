// The shared state (strings, delegates, settings) and the thread/VM that runs code.
#pragma once

#include <string>
#include <vector>

#include "script/squirrel/sqopcodes.h"
#include "script/squirrel/sqtable.h"

struct SQVM;

// One intern table, one list of collectable objects and the per-type default
// delegates, shared by a VM and every thread created from it.
struct SQSharedState {
  // intern table
  SQString** strbuckets = nullptr;
  SQInteger strnumbuckets = 0;
  SQInteger strcount = 0;
  // Freed blocks of short strings, kept for reuse by size class (linked
  // through their first word): most strings are short and die young.
  static constexpr int kStrClasses = 3;
  void* strfree[kStrClasses] = {};
  uint32_t strfreecount[kStrClasses] = {};

  SQCollectable* gchead = nullptr;

  SQVM* rootvm = nullptr;
  Value registry;
  Value consttable;
  Value metamethodnames[MT_LAST];
  Value constructorname;
  Value table_ddel, array_ddel, string_ddel, number_ddel, closure_ddel, generator_ddel, thread_ddel, class_ddel,
      instance_ddel, weakref_ddel;
  SQPRINTFUNCTION printfunc = nullptr;
  SQPRINTFUNCTION errorfunc = nullptr;
  SQCOMPILERERROR compilererrorhandler = nullptr;
  bool debuginfo = false;  // the compiler marks where statements start lines, for the debug hook
  bool notifyallexceptions = false;
  // Instruction budget of every thread of this state (sq_setsteplimit):
  // stepsleft counts down from steplimit while steplimited is set.
  bool steplimited = false;
  int64_t stepsleft = 0;
  SQInteger steplimit = 0;
  std::vector<char> scratch;

  SQString* NewString(const char* s, SQInteger len);
  SQString* Concat(const char* a, SQInteger alen, const char* b, SQInteger blen);
  // Appends to a string nothing else references (one count, no weak
  // reference) and returns the interned result: s itself, grown and possibly
  // moved, or an existing equal string (s is then freed).
  SQString* AppendInPlace(SQString* s, const char* b, SQInteger blen);
  Value Str(const char* s, SQInteger len = -1) {
    return Value(OT_STRING, NewString(s, len < 0 ? (SQInteger)strlen(s) : len));
  }
  void RemoveString(SQString* s);
  SQString* AllocString(SQInteger len);  // not yet interned; hash unset
  void FreeStringBlock(SQString* s);     // s already unlinked and destroyed
  void FreeStringBlocks();               // empties the reuse lists
  void LinkString(SQString* s);
  SQInteger MetaMethodIndex(const SQString* name) const;
};

SQSharedState* sq_newsharedstate();
void sq_deletesharedstate(SQSharedState* ss);

struct SQCallInfo {
  const SQInstruction* ip = nullptr;
  SQRefCounted* fn = nullptr;    // closure or native closure (kept alive by stack[base-1])
  SQClosure* closure = nullptr;  // set for script frames
  SQInteger base = 0;            // absolute stack index of `this`
  SQInteger target = -1;         // absolute index receiving the result, -1 none
  SQInteger prevtop = 0;
  bool root = false;  // returning leaves the current Execute
  // A generator frame resumed by a foreach of the frame below, which set the loop's key: a
  // yield fills the value (target is the loop's container register), a return ends the loop.
  bool foreach = false;
  // A root frame replaced by a tail call holds a count on fn itself: the callee slot
  // below its base belongs to the native that called.
  bool ownsfn = false;
  SQGenerator* gen = nullptr;  // set for a generator's frame; stack[base-1] then holds the generator
};

// A script frame the debug hook has been told of. Kept beside the call stack,
// and only while a hook is set, so calls pay nothing for it.
struct SQHookFrame {
  SQInteger ci;              // index in the call stack
  SQInteger base;            // and the frame's base, which identify it
  const SQClosure* closure;  // identity only, not counted
  uint32_t tailcalls = 0;    // callers it replaced, each owed a return event
  bool owed = false;         // replaced by a tail call: the callee's call event is due
};

struct SQTrap {
  SQInteger ciindex;
  const SQInstruction* catchip;
  SQInteger base;
  uint8_t target;
};

// A thread of execution: its own value stack and call stack.
struct SQVM : SQCollectable {
  Value* stack = nullptr;
  SQInteger stacksize = 0;
  SQInteger top = 0;
  std::vector<SQCallInfo> cis;
  std::vector<SQTrap> traps;
  SQOuter* openouters = nullptr;  // sorted by descending stack index
  Value roottable;
  Value lasterror;
  Value errorhandler;
  Value debughook;
  SQUserPointer foreignptr = nullptr;
  SQInteger nnativecalls = 0;
  SQInteger nexecs = 0;  // nested Execute calls on this thread
  SQInteger state = SQ_VMSTATE_IDLE;
  SQInteger suspendtarget = -1;
  bool inerrorhandler = false;  // the error handler is running: it has room past the limits
  SQInteger wakeuptop = 0;      // stack top to restore when a suspended call completes
  Value suspendvalue;
  // A call refused before it ran, with no frame below it, reaches the error handler even when
  // its caller did not ask for errors to be raised (a thread's call() sets this around the start).
  bool reportrefusal = false;
  // A call that asked for errors to be raised and was refused before it ran leaves its error
  // to the native below it (frame refusedat): passed on, the script loop that called the native
  // reports it; kept, it is reported as the native returns.
  SQInteger refusedat = -1;
  Value refusederror;
  bool inhook = false;                  // the debug hook is running: no nested hook events
  std::vector<SQHookFrame> hookframes;  // bottom to top; reset whenever the hook is set

  static SQVM* Create(SQSharedState* ss, SQInteger stacksize);
  ~SQVM() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;

  // stack
  bool EnsureStack(SQInteger needed) {  // false (and error set) on overflow
    return needed <= stacksize || GrowStack(needed);
  }
  bool GrowStack(SQInteger needed);
  void Push(const SQObject& o) {
    if (top >= stacksize) EnsureStack(top + 1);
    stack[top++] = o;
  }
  void Push(Value&& o) {
    if (top >= stacksize) EnsureStack(top + 1);
    stack[top++] = std::move(o);
  }
  void Pop(SQInteger n = 1) {
    while (n-- > 0) stack[--top].Null();
  }
  Value& Top() { return stack[top - 1]; }
  Value& StackAt(SQInteger absidx) { return stack[absidx]; }
  SQInteger CurrentBase() const { return cis.empty() ? 0 : cis.back().base; }
  // API index (negative from top, positive from base); a null slot when out of range.
  // Inline: native functions read their arguments through it on every call.
  Value& GetAt(SQInteger idx) {
    const SQInteger a = AbsIndex(idx);
    if (a < 0 || a >= top) [[unlikely]]
      return NullSlot();
    return stack[a];
  }
  SQInteger AbsIndex(SQInteger idx) const { return idx < 0 ? top + idx : CurrentBase() + idx - 1; }
  static Value& NullSlot();

  // errors
  void RaiseError(const char* fmt, ...);
  void RaiseErrorValue(const SQObject& e) { lasterror = e; }
  void RaiseIdxError(const SQObject& key);
  void RaiseCompareError(const SQObject& a, const SQObject& b);
  void CallErrorHandler(const SQObject& err);
  // The error of a call refused before it ran (lasterror), as the call's caller is to see it.
  [[gnu::noinline, gnu::cold]] void CallRefused(bool raiseerror);
  // Reports the refused call's error a native kept.
  [[gnu::noinline, gnu::cold]] void ReportRefusal();
  // A native frame (index ciindex) returns: a refused call it kept the error of is reported.
  [[gnu::noinline, gnu::cold]] void NativeReturns(SQInteger ciindex, bool failed);

  // calls
  // stack[stackbase] is `this`, followed by nargs-1 arguments; stack[stackbase-1] the callee.
  bool Call(const SQObject& callee, SQInteger nargs, SQInteger stackbase, Value& ret, bool raiseerror);
  bool CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, Value& ret, bool& suspend);
  enum ExecType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM };
  bool Execute(const SQObject& closure, SQInteger nargs, SQInteger stackbase, Value& ret, bool raiseerror,
               ExecType et = ET_CALL);
  bool StartCall(SQClosure* cl, SQInteger target, SQInteger nargs, SQInteger newbase, bool& isgenerator);
  bool Resume(SQGenerator* gen, Value& ret, bool raiseerror = true);
  // Pushes the frame of a suspended generator (its saved registers moved back onto the
  // stack, traps and captured locals restored) and marks it running. False (error set)
  // when the stack is full.
  bool EnterGenerator(SQGenerator* gen, SQInteger target, bool root, bool foreach);
  // Saves the running generator frame on top into its generator and pops it
  // (yield), telling the debug hook of the return.
  void LeaveGenerator(size_t entrytraps);
  // Replaces the frame on top by a call of cl (OP_TAILCALL); false (error set) when it cannot start.
  bool TailCall(SQClosure* cl, SQInteger fnreg, SQInteger nargs);
  bool CallMetaMethod(const Value& closure, SQInteger nargs, Value& ret);  // args pushed on top
  void CloseOuters(SQInteger fromidx);
  // An event of function p (by default the one running on top).
  void CallDebugHook(SQInteger type, SQInteger line, const SQFunctionProto* p = nullptr);
  // The hook's record of the frame on top, after dropping records of frames
  // that are gone; null when it has none. A frame that has just replaced the
  // recorded one by a tail call matches when `tailcalled`.
  SQHookFrame* HookFrameOnTop(bool tailcalled = false);
  // The return events of the frame on top (one more for each tail call it took).
  void HookReturn(SQInteger line);
  // The return events of the frame on top as an error leaves it (none for a
  // native frame or while no hook is set).
  void HookErrorReturn();
  // The frame on top was just replaced by a tail call.
  void HookTailCall();
  bool DebugHookStep(const SQInstruction* i);
  // The per-instruction slow path, taken while a debug hook or a step limit is
  // set: counts the step, then calls the hook. False (error set) when the
  // budget is spent.
  bool CheckedStep(const SQInstruction* i);
  bool SlowSteps() const { return debughook._type != OT_NULL || ss->steplimited; }
  SQOuter* FindOuter(SQInteger absidx);
  void LeaveFrame();  // pops the top call frame, releasing its registers
  // Whether a generator frame was resumed by a nested run of the loop (a host's
  // sq_resume): that run has to end before the thread can suspend.
  bool InResumedGenerator() const {
    for (const SQCallInfo& c : cis)
      if (c.gen && c.root) return true;
    return false;
  }

  // object protocol (metamethods and default delegates included)
  bool Get(const SQObject& self, const SQObject& key, Value& dest, bool raw = false, bool ddel = true);
  // As Get, but a key found nowhere fails without an error text (a _get that throws still sets one).
  bool GetQuiet(const SQObject& self, const SQObject& key, Value& dest);
  bool Set(const SQObject& self, const SQObject& key, const SQObject& val, bool raw = false);
  bool NewSlot(const SQObject& self, const SQObject& key, const SQObject& val, bool bstatic, bool raw = false);
  // Adds a member to a class; unless raw, through the class's _newmember when it has one.
  bool NewMember(const SQObject& cls, const SQObject& key, const SQObject& val, const SQObject& attrs, bool bstatic,
                 bool raw);
  bool DeleteSlot(const SQObject& self, const SQObject& key, Value& res, bool raw = false);
  bool GetGlobal(const SQObject& self, const SQObject& key, Value& dest);
  bool SetGlobal(const SQObject& self, const SQObject& key, const SQObject& val);
  bool GetMetaMethod(const SQObject& o, SQMetaMethod mm, Value& closure);
  bool GetDefaultDelegate(const SQObject& self, const SQObject& key, Value& dest);
  bool Arith(SQOpcode op, Value& dest, const SQObject& a, const SQObject& b);
  bool BitOp(SQOpcode op, Value& dest, const SQObject& a, const SQObject& b);
  bool Unm(Value& dest, const SQObject& a);
  bool ObjCmp(const SQObject& a, const SQObject& b, SQInteger& res);
  bool CmpOp(SQOpcode op, const SQObject& a, const SQObject& b, bool& res);
  bool ToString(const SQObject& o, Value& res);
  bool TypeOf(const SQObject& o, Value& res);
  bool Clone(const SQObject& o, Value& res);
  bool InstanceOf(const SQObject& a, const SQObject& cls, bool& res);
  bool Exists(const SQObject& obj, const SQObject& key, bool& res);
  bool ForEach(SQInteger absreg, bool& done);
  bool CreateClass(const SQObject* base, const SQObject* attrs, Value& res);
  bool CreateInstance(SQClass* cls, Value& inst, Value& ctor);
  SQSharedState* SS() const { return ss; }
};

bool sq_isequal(const SQObject& a, const SQObject& b);
inline bool sq_isfalse(const SQObject& o) {
  switch (o._type) {
    case OT_NULL:
      return true;
    case OT_INTEGER:
    case OT_BOOL:
      return o._unVal.nInteger == 0;
    case OT_FLOAT:
      return o._unVal.fFloat == 0.0f;
    default:
      return false;
  }
}
// Plain string form (no metamethods): numbers, "true"/"false", "null", "(table : 0x...)".
std::string sq_plaintostring(const SQObject& o);
// Compiles source; on success out holds a closure, else lasterror is set.
bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const char* sourcename, bool raiseerror, Value& out);
void sq_registerbaselib(SQVM* v);
void sq_initdefaultdelegates(SQSharedState* ss, SQVM* v);
// Frees unreachable cycles and returns how many objects they held; with resurrected, frees
// nothing and appends the unreachable objects that scripts can hold.
SQInteger sq_gc_collect(SQSharedState* ss, std::vector<Value>* resurrected = nullptr);

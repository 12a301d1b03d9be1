// Public C API of the project's Squirrel-3-compatible script engine.
//
// Numbers follow the original 32-bit program: SQInteger is a signed 32-bit
// integer (arithmetic wraps), SQFloat a 32-bit float. Strings are byte
// strings; every push takes an explicit length (-1 means "up to the NUL").
//
// Stack notation in the comments: "pops N" / "pushes X". Negative indices
// count from the top (-1 is the top), positive ones from the frame base
// (1 is the first slot of the current native call, normally `this`).
#ifndef QV_SCRIPT_SQUIRREL_H
#define QV_SCRIPT_SQUIRREL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int SQInteger;
typedef unsigned int SQUnsignedInteger;
typedef unsigned int SQHash;
typedef int SQInt32;
typedef unsigned int SQUnsignedInteger32;
typedef float SQFloat;
typedef char SQChar;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef void* SQUserPointer;

#define SQTrue 1
#define SQFalse 0
#define _SC(a) a
#define SQ_OK (0)
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)
// A native returns this (through sq_suspendvm) to suspend its thread.
#define SQ_SUSPEND_FLAG (-666)

#define SQ_MATCHTYPEMASKSTRING (-99999)

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

#define SQUIRREL_VERSION "Squirrel 3.0.3 compatible (qv)"
#define SQUIRREL_VERSION_NUMBER 303

struct SQVM;
struct SQTable;
struct SQArray;
struct SQString;
struct SQClosure;
struct SQGenerator;
struct SQNativeClosure;
struct SQUserData;
struct SQFunctionProto;
struct SQRefCounted;
struct SQClass;
struct SQInstance;
struct SQWeakRef;
struct SQOuter;
typedef struct SQVM* HSQUIRRELVM;

#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

// Type codes are stored in saved files: the values must never change.
typedef enum tagSQObjectType {
  OT_NULL = 0x01000001,
  OT_INTEGER = 0x05000002,
  OT_FLOAT = 0x05000004,
  OT_BOOL = 0x01000008,
  OT_STRING = 0x08000010,
  OT_TABLE = 0x0A000020,
  OT_ARRAY = 0x08000040,
  OT_USERDATA = 0x0A000080,
  OT_CLOSURE = 0x08000100,
  OT_NATIVECLOSURE = 0x08000200,
  OT_GENERATOR = 0x08000400,
  OT_USERPOINTER = 0x00000800,
  OT_THREAD = 0x08001000,
  OT_FUNCPROTO = 0x08002000,
  OT_CLASS = 0x08004000,
  OT_INSTANCE = 0x0A008000,
  OT_WEAKREF = 0x08010000,
  OT_OUTER = 0x08020000
} SQObjectType;

#define ISREFCOUNTED(t) ((t)&SQOBJECT_REF_COUNTED)

typedef union tagSQObjectValue {
  struct SQTable* pTable;
  struct SQArray* pArray;
  struct SQClosure* pClosure;
  struct SQOuter* pOuter;
  struct SQGenerator* pGenerator;
  struct SQNativeClosure* pNativeClosure;
  struct SQString* pString;
  struct SQUserData* pUserData;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  struct SQFunctionProto* pFunctionProto;
  struct SQRefCounted* pRefCounted;
  struct SQVM* pThread;
  struct SQClass* pClass;
  struct SQInstance* pInstance;
  struct SQWeakRef* pWeakRef;
  void* raw;
} SQObjectValue;

typedef struct tagSQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
} SQObject;
typedef SQObject HSQOBJECT;

typedef struct tagSQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
} SQStackInfos;

typedef struct tagSQFunctionInfo {
  SQUserPointer funcid;
  const SQChar* name;
  const SQChar* source;
} SQFunctionInfo;

typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer, SQInteger size);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar* fmt, ...);
// Returns the number of bytes written/read, or a negative value on failure.
typedef SQInteger (*SQWRITEFUNC)(SQUserPointer, SQUserPointer, SQInteger);
typedef SQInteger (*SQREADFUNC)(SQUserPointer, SQUserPointer, SQInteger);
// Returns the next byte of the source, or 0 at its end.
typedef SQInteger (*SQLEXREADFUNC)(SQUserPointer);

typedef struct tagSQRegFunction {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparamscheck;
  const SQChar* typemask;
} SQRegFunction;

/* ---- VM life ---- */
// Opens a VM whose stack starts with initialstacksize slots (it grows on demand).
HSQUIRRELVM sq_open(SQInteger initialstacksize);
// Pushes a new thread sharing v's root table and strings; returns it.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
// The VM sq_open returned, for any thread of the same shared state.
HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v);
SQInteger sq_getversion(void);
void sq_seterrorhandler(HSQUIRRELVM v);  // pops the handler (closure or null)
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
SQRESULT sq_suspendvm(HSQUIRRELVM v);
// Resumes a suspended thread. resumedret: push the value on top (popped) as the
// result of suspend(); retval: leave the next suspend/return value on the stack.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror);
SQInteger sq_getvmstate(HSQUIRRELVM v);

/* ---- compiling ---- */
// On success pushes the compiled closure; on failure pushes nothing.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);

/* ---- stack ---- */
void sq_push(HSQUIRRELVM v, SQInteger idx);  // pushes a copy of idx
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);  // pads with null or pops
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
SQInteger sq_cmp(HSQUIRRELVM v);  // compares -2 with -1: <0, 0, >0
// Pushes on dest a copy of the value at idx of src.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);

/* ---- object creation (each pushes its object) ---- */
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
void sq_newtable(HSQUIRRELVM v);
// As sq_newtable, with room for initialcapacity slots before the table first grows.
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
// Pops nfreevars values into the new closure's free variables, pushes it.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
// nparamscheck: 0 no check, >0 exact count, <0 at least -n,
// SQ_MATCHTYPEMASKSTRING exactly as many as the typemask describes. typemask chars:
// o null, i integer, f float, n number, s string, t table, a array, u userdata,
// c closure, g generator, p userpointer, v thread, x instance, y class, b bool,
// . any; '|' joins alternatives. Acts on the native closure at -1.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);  // pops env, pushes the bound copy
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread);

/* ---- reading values (no stack change) ---- */
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);  // pushes the type name (or _typeof result)
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);   // pushes the base class (or null)
SQBool sq_instanceof(HSQUIRRELVM v);                 // is -2 an instance of class -1
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);  // pushes the string form
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);  // floats convert
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);      // integers convert
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
// Sets the type tag of the userdata or class at idx.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);  // userdata or instance
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
// Fails when typetag is non-null and the instance's class chain has no class with that tag.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);       // pops the base when hasbase, pushes the class
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);  // pushes an instance, no constructor call
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);   // pops key, val; pushes the old value
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);   // pops key (null: the class), pushes attrs
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);        // pushes the class of an instance
void sq_weakref(HSQUIRRELVM v, SQInteger idx);             // pushes a weak reference
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);

/* ---- object manipulation ---- */
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);                               // pops the new root
SQRESULT sq_setconsttable(HSQUIRRELVM v);                              // pops the new const table
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);     // pops key, val
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);  // pops key
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);                         // pops key, val
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);  // pops key, pushes the value (nothing on failure)
// As sq_get, but a key found nowhere fails without setting the last error: a cheap test for
// optional members (a _get that throws still sets it).
SQRESULT sq_getquiet(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);  // as sq_get without delegates or metamethods
// Pops a metamethod name ("_get", "_add"...) and pushes the class at idx's own
// metamethod of that name; fails when it has none. Metamethods are not members, so
// sq_rawget never finds them.
SQRESULT sq_getclassmetamethod(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);  // pops the value
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);           // pops the value
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);                              // pops the delegate (table or null)
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);                              // pushes it
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);                                    // pushes the clone
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);  // pops the value
// Iteration: push null as the iterator, then call repeatedly; each success
// replaces the iterator and pushes key and value (pop both before the next call).
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);  // pushes the referenced value
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);

/* ---- calls ---- */
// The closure sits below its nparams arguments (the first is `this`); pops the
// arguments, pushes the result when retval. The closure stays on the stack.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror);
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);  // pushes its value
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);    // pushes its value
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
SQRESULT sq_throwobject(HSQUIRRELVM v);  // pops the error value
void sq_reseterror(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);  // pushes the last error (null when none)

/* ---- raw object handling ---- */
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);  // borrowed, no addref
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);  // true when the count reached zero
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po);
void sq_resetobject(HSQOBJECT* po);
const SQChar* sq_objtostring(const HSQOBJECT* o);
SQBool sq_objtobool(const HSQOBJECT* o);
SQInteger sq_objtointeger(const HSQOBJECT* o);
SQFloat sq_objtofloat(const HSQOBJECT* o);
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o);
SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag);

/* ---- run limit ---- */
// Bounds how many more instructions v and every thread sharing its state may
// run, across calls, until set again. The instruction past the budget raises
// "step limit exceeded: ..." and so does every later one, so a script cannot
// catch the error and go on. Negative: no limit (the default). Without a limit
// the VM pays nothing for this. Set it before a run: a frame already running
// when a limit is first set keeps going unlimited until its next call or
// return (changing the count of a set limit takes effect at once). Native
// functions run uncounted.
void sq_setsteplimit(HSQUIRRELVM v, SQInteger steps);
// Instructions left before the limit; -1 when there is no limit.
SQInteger sq_getstepsleft(HSQUIRRELVM v);

/* ---- garbage ---- */
SQInteger sq_collectgarbage(HSQUIRRELVM v);  // runs the cycle collector, returns objects freed

/* ---- debug ---- */
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
void sq_setdebughook(HSQUIRRELVM v);  // pops the hook closure (or null)

/* ---- helpers ---- */
#define sq_isnumeric(o) ((o)._type & SQOBJECT_NUMERIC)
#define sq_istable(o) ((o)._type == OT_TABLE)
#define sq_isarray(o) ((o)._type == OT_ARRAY)
#define sq_isfunction(o) ((o)._type == OT_FUNCPROTO)
#define sq_isclosure(o) ((o)._type == OT_CLOSURE)
#define sq_isgenerator(o) ((o)._type == OT_GENERATOR)
#define sq_isnativeclosure(o) ((o)._type == OT_NATIVECLOSURE)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_isinteger(o) ((o)._type == OT_INTEGER)
#define sq_isfloat(o) ((o)._type == OT_FLOAT)
#define sq_isuserpointer(o) ((o)._type == OT_USERPOINTER)
#define sq_isuserdata(o) ((o)._type == OT_USERDATA)
#define sq_isthread(o) ((o)._type == OT_THREAD)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_isclass(o) ((o)._type == OT_CLASS)
#define sq_isinstance(o) ((o)._type == OT_INSTANCE)
#define sq_isbool(o) ((o)._type == OT_BOOL)
#define sq_isweakref(o) ((o)._type == OT_WEAKREF)
#define sq_type(o) ((o)._type)

#ifdef __cplusplus
}
#endif

#endif

/*
 * Implements handles that hold references to script values. Object takes a VM reference when it
 * has a VM, and its copies and moves keep the count balanced. Table, RootTable and Array make
 * their value on the stack and hold it, Function holds a callable together with its environment,
 * and Script compiles source into a held closure and calls it. Most methods restore the stack top
 * they found.
 */
#include "script/sqrat/Object.h"

namespace Sqrat {

/* ---- Object ---- */

Object::Object(HSQOBJECT o, HSQUIRRELVM v) : vm_(v), obj_(o), release_(v != nullptr) {
  // release_ records whether this handle holds a reference. Without a VM nothing is referenced.
  if (release_) sq_addref(vm_, &obj_);
}

Object::Object(const Object& other) : vm_(other.vm_), obj_(other.GetObject()), release_(other.vm_ != nullptr) {
  if (release_) sq_addref(vm_, &obj_);
}

Object::Object(Object&& other) noexcept : vm_(other.vm_), obj_(other.obj_), release_(other.release_) {
  // The reference moves with the value. The source is reset and marked as holding none, so it
  // releases nothing.
  sq_resetobject(&other.obj_);
  other.release_ = false;
}

Object& Object::operator=(const Object& other) {
  if (this == &other) return *this;
  HSQOBJECT o = other.GetObject();
  // The new reference is taken before the old one is released. This keeps a value shared by both
  // handles from reaching a zero count in between.
  if (other.vm_) sq_addref(other.vm_, &o);
  Release();
  vm_ = other.vm_;
  obj_ = o;
  release_ = other.vm_ != nullptr;
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this == &other) return *this;
  Release();
  vm_ = other.vm_;
  obj_ = other.obj_;
  release_ = other.release_;
  sq_resetobject(&other.obj_);
  other.release_ = false;
  return *this;
}

void Object::Release() {
  if (release_ && vm_) sq_release(vm_, &obj_);
  sq_resetobject(&obj_);
  release_ = false;
}

void Object::AttachToStackObject(HSQUIRRELVM v, SQInteger idx) {
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  // The new value is referenced before Release, because idx may hold the very value this handle
  // already has.
  sq_addref(v, &o);
  Release();
  vm_ = v;
  obj_ = o;
  release_ = true;
}

Object Object::GetSlot(const SQChar* name) const {
  if (!vm_) return Object();
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  Object result;
  // A missing slot yields a null Object, and the error the lookup leaves is cleared.
  if (SQ_SUCCEEDED(sq_getquiet(vm_, -2))) {
    result.AttachToStackObject(vm_, -1);
  } else {
    sq_reseterror(vm_);
  }
  sq_settop(vm_, top);
  return result;
}

/* ---- Table ---- */

Table::Table(HSQUIRRELVM v) {
  sq_newtable(v);
  // The new table is referenced and then popped, so the stack is left unchanged.
  AttachToStackObject(v, -1);
  sq_pop(v, 1);
}

Table& Table::Bind(const SQChar* name, Object& obj) {
  // OnBind runs before the slot is created.
  obj.OnBind(name);
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  sq_pushobject(vm_, obj.GetObject());
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
  return *this;
}

Table& Table::SquirrelFunc(const SQChar* name, SQFUNCTION fn) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  // The native closure has no free variables and is named after its slot.
  sq_newclosure(vm_, fn, 0);
  sq_setnativeclosurename(vm_, -1, name);
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
  return *this;
}

bool Table::HasKey(const SQChar* name) const {
  if (!vm_) return false;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  // Raw lookup ignores delegates. A missing key returns false and clears the error.
  bool found = SQ_SUCCEEDED(sq_rawget(vm_, -2));
  if (!found) sq_reseterror(vm_);
  sq_settop(vm_, top);
  return found;
}

SQInteger Table::GetSize() const {
  if (!vm_) return 0;
  sq_pushobject(vm_, GetObject());
  SQInteger n = sq_getsize(vm_, -1);
  sq_pop(vm_, 1);
  return n;
}

void Table::Delete(const SQChar* name) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  // Deleting a missing key is not an error here, and the VM error it sets is cleared.
  if (SQ_FAILED(sq_deleteslot(vm_, -2, SQFalse))) sq_reseterror(vm_);
  sq_settop(vm_, top);
}

Function Table::GetFunction(const SQChar* name) const { return Function(*this, name); }

RootTable::RootTable(HSQUIRRELVM v) {
  sq_pushroottable(v);
  AttachToStackObject(v, -1);
  sq_pop(v, 1);
}

/* ---- Array ---- */

Array::Array(HSQUIRRELVM v, SQInteger size) {
  sq_newarray(v, size);
  AttachToStackObject(v, -1);
  sq_pop(v, 1);
}

Object Array::GetElement(SQInteger index) const {
  Object result;
  if (!vm_) return result;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushinteger(vm_, index);
  if (SQ_SUCCEEDED(sq_rawget(vm_, -2))) {
    result.AttachToStackObject(vm_, -1);
  } else {
    sq_reseterror(vm_);
  }
  sq_settop(vm_, top);
  return result;
}

SQInteger Array::GetSize() const {
  if (!vm_) return 0;
  sq_pushobject(vm_, GetObject());
  SQInteger n = sq_getsize(vm_, -1);
  sq_pop(vm_, 1);
  return n;
}

void Array::Resize(SQInteger size) {
  sq_pushobject(vm_, GetObject());
  sq_arrayresize(vm_, -1, size);
  sq_pop(vm_, 1);
}

/* ---- Function ---- */

Function::Function(HSQUIRRELVM v, HSQOBJECT env, HSQOBJECT fn) : vm_(v), env_(env), obj_(fn) {
  sq_addref(vm_, &env_);
  sq_addref(vm_, &obj_);
}

Function::Function(const Object& e, const SQChar* name) : Function() {
  Object slot = e.GetSlot(name);
  SQObjectType t = slot.GetType();
  // The Function stays empty unless the slot holds a closure or native closure. Its environment is
  // the object the slot was found in.
  if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) return;
  vm_ = e.GetVM();
  env_ = e.GetObject();
  obj_ = slot.GetObject();
  sq_addref(vm_, &env_);
  sq_addref(vm_, &obj_);
}

Function::Function(const Function& other) : vm_(other.vm_), env_(other.env_), obj_(other.obj_) {
  if (vm_) {
    sq_addref(vm_, &env_);
    sq_addref(vm_, &obj_);
  }
}

Function::Function(Function&& other) noexcept : vm_(other.vm_), env_(other.env_), obj_(other.obj_) { other.Detach(); }

Function& Function::operator=(const Function& other) {
  if (this == &other) return *this;
  // Building a copy first takes the new references before the move assignment releases the old
  // ones.
  Function copy(other);
  *this = std::move(copy);
  return *this;
}

Function& Function::operator=(Function&& other) noexcept {
  if (this == &other) return *this;
  Release();
  vm_ = other.vm_;
  env_ = other.env_;
  obj_ = other.obj_;
  other.Detach();
  return *this;
}

void Function::SetEnv(const HSQOBJECT& env) {
  HSQOBJECT e = env;
  // The new environment is referenced before the old one is released, so setting the same
  // environment again keeps it alive.
  if (vm_) sq_addref(vm_, &e);
  if (vm_) sq_release(vm_, &env_);
  env_ = e;
}

void Function::Release() {
  if (vm_) {
    sq_release(vm_, &env_);
    sq_release(vm_, &obj_);
  }
  Detach();
}

void Function::Call(SQInteger top, SQInteger n, bool retval) const {
  if (SQ_FAILED(sq_call(vm_, n, retval ? SQTrue : SQFalse, SQTrue))) {
    // The exception is built before the stack is restored, because its message is read from the
    // VM's last error. top is the height the caller wants back.
    Exception e(vm_);
    sq_settop(vm_, top);
    throw e;
  }
}

/* ---- Script ---- */

void Script::CompileString(const std::string& source, const std::string& sourceName) {
  std::string err;
  if (!CompileString(source, err, sourceName)) throw Exception(err);
}

bool Script::CompileString(const std::string& source, std::string& errorOut, const std::string& sourceName) {
  SQInteger top = sq_gettop(vm_);
  // The explicit length keeps embedded zero bytes, and the final SQTrue sends compile errors to
  // the VM's handler as well.
  if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), (SQInteger)source.size(), sourceName.c_str(), SQTrue))) {
    errorOut = LastErrorString(vm_);
    // If the VM gives no text, source name "init" produces "compile error in 'init'".
    if (errorOut.empty()) errorOut = "compile error in '" + sourceName + "'";
    sq_settop(vm_, top);
    return false;
  }
  AttachToStackObject(vm_, -1);
  sq_settop(vm_, top);
  return true;
}

void Script::Run() { Run(Object()); }

void Script::Run(const Object& thisObj) {
  if (IsNull()) return;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  if (thisObj.IsNull()) {
    sq_pushroottable(vm_);
  } else {
    sq_pushobject(vm_, thisObj.GetObject());
  }
  // The call passes one argument, `this`, asks for no return value, and raises errors to the VM's
  // handler.
  if (SQ_FAILED(sq_call(vm_, 1, SQFalse, SQTrue))) {
    Exception e(vm_);
    sq_settop(vm_, top);
    throw e;
  }
  sq_settop(vm_, top);
}

}  // namespace Sqrat

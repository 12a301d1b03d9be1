// Handles on script values held by native code: any object, tables, arrays,
// functions with their environment, and compiled scripts. Each handle holds
// one reference of its own and drops it when destroyed.
#ifndef QV_SCRIPT_SQRAT_OBJECT_H
#define QV_SCRIPT_SQRAT_OBJECT_H

#include <string>

#include "script/sqrat/Core.h"

namespace Sqrat {

class Function;

class Object {
 public:
  Object() { sq_resetobject(&obj_); }
  // Takes a reference of its own on o.
  Object(HSQOBJECT o, HSQUIRRELVM v);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  virtual ~Object() { Release(); }

  HSQUIRRELVM GetVM() const { return vm_; }
  // The handle. Classes answer with their VM's current class object.
  virtual HSQOBJECT& GetObject() { return obj_; }
  virtual const HSQOBJECT& GetObject() const { return obj_; }
  SQObjectType GetType() const { return GetObject()._type; }
  bool IsNull() const { return GetObject()._type == OT_NULL; }

  // Drops the reference; the handle is null afterwards.
  void Release();
  // Forgets the handle without dropping the reference: for a VM that is gone.
  void Detach() {
    sq_resetobject(&obj_);
    release_ = false;
  }
  // Refers to the value at idx of v (taking a reference).
  void AttachToStackObject(HSQUIRRELVM v, SQInteger idx);
  void AttachToStackObject(SQInteger idx) { AttachToStackObject(vm_, idx); }

  // The slot `name` of a table, class or instance (null Object when absent).
  Object GetSlot(const SQChar* name) const;
  // Pushes the value on its VM.
  void Push() const { sq_pushobject(vm_, GetObject()); }

  // The value converted to T; throws Exception when it does not convert.
  template <class T>
  T Cast() const;

  // Called by Table::Bind before the value is stored under name.
  virtual void OnBind(const SQChar* name) {}

 protected:
  HSQUIRRELVM vm_ = nullptr;
  HSQOBJECT obj_;
  bool release_ = false;
};

class Table : public Object {
 public:
  Table() = default;
  // A new empty table in v.
  explicit Table(HSQUIRRELVM v);
  Table(HSQOBJECT o, HSQUIRRELVM v) : Object(o, v) {}
  explicit Table(const Object& o) : Object(o) {}

  // Stores an object (a class, another table, ...) under name.
  Table& Bind(const SQChar* name, Object& obj);
  template <class V>
  Table& SetValue(const SQChar* name, const V& value);
  template <class V>
  Table& SetValue(SQInteger key, const V& value);
  // A typed native function: script arguments are converted to F's
  // parameters and checked; its result converts back.
  template <class F>
  Table& Func(const SQChar* name, F fn);
  // One of several functions under one name, chosen by argument count.
  template <class F>
  Table& Overload(const SQChar* name, F fn);
  // A raw native function that reads the VM stack itself.
  Table& SquirrelFunc(const SQChar* name, SQFUNCTION fn);

  bool HasKey(const SQChar* name) const;
  // Reads the slot into out; false when absent or not convertible.
  template <class V>
  bool GetValue(const SQChar* name, V& out) const;
  Function GetFunction(const SQChar* name) const;
  SQInteger GetSize() const;
  void Delete(const SQChar* name);
};

class RootTable : public Table {
 public:
  explicit RootTable(HSQUIRRELVM v);
};

class Array : public Object {
 public:
  Array() = default;
  Array(HSQUIRRELVM v, SQInteger size = 0);
  Array(HSQOBJECT o, HSQUIRRELVM v) : Object(o, v) {}
  explicit Array(const Object& o) : Object(o) {}

  template <class V>
  Array& Append(const V& value);
  template <class V>
  Array& SetValue(SQInteger index, const V& value);
  template <class V>
  bool GetValue(SQInteger index, V& out) const;
  Object GetElement(SQInteger index) const;
  SQInteger GetSize() const;
  void Resize(SQInteger size);
};

// A script function together with the environment (`this`) it is called with.
class Function {
 public:
  Function() {
    sq_resetobject(&env_);
    sq_resetobject(&obj_);
  }
  // Takes references of its own on env and fn.
  Function(HSQUIRRELVM v, HSQOBJECT env, HSQOBJECT fn);
  // The slot `name` of e, called with e as its environment (null when the
  // slot is missing or not callable).
  Function(const Object& e, const SQChar* name);
  Function(const Function& other);
  Function(Function&& other) noexcept;
  Function& operator=(const Function& other);
  Function& operator=(Function&& other) noexcept;
  ~Function() { Release(); }

  HSQUIRRELVM GetVM() const { return vm_; }
  HSQOBJECT& GetEnv() { return env_; }
  const HSQOBJECT& GetEnv() const { return env_; }
  HSQOBJECT& GetFunc() { return obj_; }
  const HSQOBJECT& GetFunc() const { return obj_; }
  bool IsNull() const { return obj_._type == OT_NULL; }
  // Calls with another `this`; the function keeps its own environment.
  void SetEnv(const HSQOBJECT& env);

  void Release();
  // Forgets both handles without dropping the references.
  void Detach() {
    sq_resetobject(&env_);
    sq_resetobject(&obj_);
  }

  // Calls the function; a script error throws Exception (after the VM's
  // error handler has seen it).
  template <class... A>
  void Execute(const A&... args) const;
  template <class R, class... A>
  R Evaluate(const A&... args) const;
  template <class... A>
  void operator()(const A&... args) const {
    Execute(args...);
  }

 private:
  // Calls with the pushed arguments (n of them, `this` included);
  // the result is left on top when retval.
  void Call(SQInteger top, SQInteger n, bool retval) const;
  template <class... A>
  SQInteger PushCall(const A&... args) const;

  HSQUIRRELVM vm_ = nullptr;
  HSQOBJECT env_;
  HSQOBJECT obj_;
};

// A compiled script held for running, possibly more than once.
class Script : public Object {
 public:
  explicit Script(HSQUIRRELVM v) { vm_ = v; }

  // Compiles source (its full length, any bytes) under the source name;
  // compile errors go to the VM's compiler error handler and throw.
  void CompileString(const std::string& source, const std::string& sourceName = "");
  // As above; reports failure as false with the message in errorOut.
  bool CompileString(const std::string& source, std::string& errorOut, const std::string& sourceName = "");
  // Runs the compiled script with the root table as `this`; run-time errors
  // go to the VM's error handler and throw. Nothing compiled: nothing runs.
  void Run();
  // Runs with thisObj as `this` (the root table when it is null).
  void Run(const Object& thisObj);
};

}  // namespace Sqrat

#endif

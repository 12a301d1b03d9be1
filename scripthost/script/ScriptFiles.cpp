/*
 * Loads script files through the package set and runs them, opens script VMs, starts script
 * threads and formats a call stack. CompileFile reads the whole file and checks whether it is
 * compiled or source text. It builds a Sqrat script object from the closure, drops the closure
 * from the stack and runs it. A Sqrat exception becomes a false result. The natives are plain
 * stack functions bound into the "corvel" table or the root table, and each one restores the stack
 * it changes.
 */
#include "scripthost/script/ScriptFiles.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/actgraphics/ActGraphics.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "script/sqrat/LocalScript.h"
#include "script/stdlib/sqstdlib.h"

namespace Corvel {
namespace {

bool ReadWholeFile(const char* path, std::vector<char>& out) {
  if (!path) return false;
  QV4::PackageFileReader reader;
  if (!reader.OpenFromPackage(path, QV4::GetPackageFileSystem())) return false;
  const std::uint32_t size = reader.GetSize();
  // One spare zero byte so the text is terminated.
  out.assign(std::size_t(size) + 1, 0);
  std::uint32_t got = 0;
  while (got < size) {
    if (!reader.Read(out.data() + got, size - got) || reader.LastCount() == 0) break;
    got += reader.LastCount();
  }
  // A short read keeps got bytes plus the terminator and still counts as success.
  out.resize(std::size_t(got) + 1);
  return true;
}

}  // namespace

bool CompileFile(HSQUIRRELVM vm, const char* path, const Sqrat::Object& table) {
  if (!vm) return false;
  std::vector<char> buffer;
  if (!ReadWholeFile(path, buffer)) return false;
  // The size excludes the trailing zero added by ReadWholeFile.
  const std::size_t size = buffer.size() - 1;
  const SQInteger top = sq_gettop(vm);

  std::unique_ptr<Sqrat::Script> script;
  if (Act::SqratEx::IsCompiledScript(buffer.data(), size)) {
    if (!Act::SqratEx::PushCompiledClosure(vm, buffer.data(), size)) return false;
    auto compiled = std::make_unique<Sqrat::CVLocalScript>(vm);
    compiled->TakeFromStack();
    script = std::move(compiled);
  } else {
    // path is passed as the source name for compile messages.
    if (SQ_FAILED(sq_compilebuffer(vm, buffer.data(), SQInteger(size), path, SQTrue))) {
      sq_settop(vm, top);
      return false;
    }
    script = std::make_unique<Sqrat::Script>(vm);
    script->AttachToStackObject(vm, -1);
  }
  // The script object holds the closure from here on, so the stack goes back to its entry state
  // before Run.
  sq_settop(vm, top);
  try {
    script->Run(table);
  } catch (const Sqrat::Exception&) {
    // Run reports script errors as Sqrat::Exception; the stack is reset so that an error leaves
    // nothing behind.
    sq_settop(vm, top);
    return false;
  }
  return true;
}

HSQUIRRELVM OpenScriptVM() {
  HSQUIRRELVM v = sq_open(1024);
  if (!v) return nullptr;
  // The libraries register into the root table pushed here, which is popped once they are all in.
  sq_pushroottable(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_seterrorhandlers(v);
  sqstd_register_systemlib(v);
  sq_pop(v, 1);
  sq_reservestack(v, 0x7FFF);
  sq_setprintfunc(v, nullptr, nullptr);
  return v;
}

// Stack slot 1 is `this`, 2 the function, 3 the stack size. The default size is 1024; a float size
// is read as an integer.
SQInteger NewThread(HSQUIRRELVM v) {
  const SQInteger args = sq_gettop(v);
  SQInteger size = 1024;
  if (args >= 3 && (sq_gettype(v, 3) & SQOBJECT_NUMERIC)) sq_getinteger(v, 3, &size);
  // A script's number decides an allocation: keep it sane either way.
  size = std::clamp(size, kMinThreadStack, kMaxThreadStack);
  // sq_newthread pushes the thread onto v's stack; that pushed thread is the value the native
  // returns.
  HSQUIRRELVM thread = sq_newthread(v, size);
  sq_setforeignptr(thread, sq_getforeignptr(v));
  if (args >= 2) {
    sq_move(thread, v, 2);
  } else {
    // A null stands in when no function is given, so the thread's stack always starts with one
    // slot.
    sq_pushnull(thread);
  }
  return 1;
}

namespace {

// Element i of the array at idx, pushed; false (nothing pushed) when missing.
bool PushElement(HSQUIRRELVM v, SQInteger idx, SQInteger i) {
  if (sq_gettype(v, idx) != OT_ARRAY) return false;
  sq_pushinteger(v, i);
  if (SQ_FAILED(sq_rawget(v, idx))) {
    sq_reseterror(v);
    return false;
  }
  return true;
}

// The string form of the value on top (popped).
std::string PopText(HSQUIRRELVM v) {
  std::string text;
  if (SQ_SUCCEEDED(sq_tostring(v, -1))) {
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    text.assign(s, std::size_t(sq_getsize(v, -1)));
    sq_pop(v, 1);
  }
  sq_pop(v, 1);
  return text;
}

// The root table is removed after the lookup, so the caller gains exactly one value: the slot's
// content or null.
void PushRootSlot(HSQUIRRELVM v, const char* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_reseterror(v);
    sq_pushnull(v);
  }
  sq_remove(v, -2);
}

}  // namespace

std::string FormatCallStack(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  PushRootSlot(v, "debug_call_stack_name");
  PushRootSlot(v, "debug_call_stack_line");
  PushRootSlot(v, "debug_call_stack_file");
  // The three arrays sit just above the entry top, in push order. The names array alone sets the
  // count.
  const SQInteger names = top + 1, lines = top + 2, files = top + 3;
  const SQInteger n = sq_gettype(v, names) == OT_ARRAY ? sq_getsize(v, names) : 0;

  std::string out;
  if (n > 0) {
    out += "================\n";
    out += "CallStack\n";
    for (SQInteger i = 0; i < n; ++i) {
      const SQInteger mark = sq_gettop(v);
      // A frame missing from any of the three arrays is skipped rather than printed with holes.
      if (!PushElement(v, names, i) || !PushElement(v, lines, i) || !PushElement(v, files, i)) {
        sq_settop(v, mark);
        continue;
      }
      // Values of another type than expected show in their string form
      // (the line as 0 when it is no number).
      SQInteger line = 0;
      if (sq_gettype(v, -2) & SQOBJECT_NUMERIC) sq_getinteger(v, -2, &line);
      // The stack holds name, line and file with file on top, so they come off in reverse order.
      std::string file = PopText(v);
      sq_pop(v, 1);
      std::string name = PopText(v);
      // Example line: "Func=Update : Line=42 : File=main.nut".
      out += "Func=" + name + " ";
      out += ": Line=" + std::to_string(line) + " ";
      out += ": File=" + file + "\n";
      sq_settop(v, mark);
    }
  }
  // The closing rule is always written, so an empty stack prints this one line.
  out += "================\n";
  sq_settop(v, top);
  return out;
}

SQInteger ShowCallStack(HSQUIRRELVM v) {
  const std::string text = FormatCallStack(v);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Returning 0 gives the script null.
  return 0;
}

namespace {

// Raw, so that a missing table means the root table (as a null one does) and a
// path that is no string is a false result: this function never raises.
SQInteger CompileFileFunction(HSQUIRRELVM vm) {
  const SQChar* path = nullptr;
  if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(sq_getstring(vm, 2, &path))) {
    sq_pushbool(vm, SQFalse);
    return 1;
  }
  Sqrat::Object table;
  // When no table argument is given, table stays a null object.
  if (sq_gettop(vm) >= 3) table.AttachToStackObject(vm, 3);
  sq_pushbool(vm, CompileFile(vm, path, table) ? SQTrue : SQFalse);
  return 1;
}

}  // namespace

Act::IGraphicsShape* GetGraphicsShape() { return dynamic_cast<Act::IGraphicsShape*>(Act::GetGraphics()); }

void RegisterCompileFile(Sqrat::Table& table) { table.SquirrelFunc("CompileFile", &CompileFileFunction); }

void RegisterScriptFileFunctions(HSQUIRRELVM vm, Sqrat::Table& table) {
  RegisterCompileFile(table);
  Sqrat::RootTable root(vm);
  root.SquirrelFunc("NewThread", &NewThread);
  root.SquirrelFunc("ShowCallStack", &ShowCallStack);
}

}  // namespace Corvel

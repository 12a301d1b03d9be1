// Runs scripts in a VM with every standard library registered and collects
// what they print.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/squirrel/sqbytecode.h"
#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace stdlibtest {

inline std::string& Out() {
  static std::string out;
  return out;
}
inline std::string& Err() {
  static std::string err;
  return err;
}

inline void Append(std::string& dst, const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  std::vector<char> buf((size_t)n + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, ap);
  dst.append(buf.data(), (size_t)n);
}

inline void PrintToOut(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Append(Out(), fmt, ap);
  va_end(ap);
}

inline void PrintToErr(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Append(Err(), fmt, ap);
  va_end(ap);
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A VM with the libraries in its root table and a `tmpdir` global naming a
// scratch folder for file tests.
class Vm {
 public:
  explicit Vm(bool errorfunc = true) {
    v_ = sq_open(1024);
    sq_setprintfunc(v_, PrintToOut, errorfunc ? PrintToErr : nullptr);
    sq_pushroottable(v_);
    sqstd_register_bloblib(v_);
    sqstd_register_iolib(v_);
    sqstd_register_mathlib(v_);
    sqstd_register_stringlib(v_);
    sqstd_register_systemlib(v_);
    std::string tmp = TmpDir();
    sq_pushstring(v_, "tmpdir", -1);
    sq_pushstring(v_, tmp.c_str(), -1);
    sq_newslot(v_, -3, SQFalse);
    sq_pop(v_, 1);
    Out().clear();
    Err().clear();
  }
  ~Vm() { sq_close(v_); }
  HSQUIRRELVM get() const { return v_; }

  static std::string TmpDir() {
    auto dir = std::filesystem::temp_directory_path() / ("qv_stdlib_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
  }

  // Calls the closure on top with the root table as `this`; pops it. On
  // failure appends "ERROR: message" to the output.
  void CallTop() {
    sq_pushroottable(v_);
    if (SQ_FAILED(sq_call(v_, 1, SQFalse, SQFalse))) {
      sq_getlasterror(v_);
      const SQChar* msg = "?";
      if (SQ_SUCCEEDED(sq_tostring(v_, -1))) sq_getstring(v_, -1, &msg);
      Out() += std::string("ERROR: ") + msg + "\n";
      sq_pop(v_, 2);
    }
    sq_pop(v_, 1);
  }

  bool Compile(const std::string& src, const std::string& name) {
    return SQ_SUCCEEDED(sq_compilebuffer(v_, src.data(), (SQInteger)src.size(), name.c_str(), SQFalse));
  }

  std::string Run(const std::string& src, const std::string& name = "test.nut") {
    Out().clear();
    if (!Compile(src, name)) return "COMPILE ERROR";
    CallTop();
    return Out();
  }

  // Compiles src and returns it as a compiled script.
  std::string CompileToBytes(const std::string& src, const std::string& name = "test.nut") {
    if (!Compile(src, name)) return {};
    std::string bytes;
    SQRESULT r = sq_writeclosure(
        v_,
        [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
          static_cast<std::string*>(up)->append(static_cast<const char*>(p), (size_t)n);
          return n;
        },
        &bytes);
    sq_pop(v_, 1);
    return SQ_SUCCEEDED(r) ? bytes : std::string();
  }

  // Reads a compiled script; on success leaves the closure on the stack.
  SQRESULT Read(const std::string& bytes) {
    struct Src {
      const std::string* s;
      size_t pos;
    } src{&bytes, 0};
    return sq_readclosure(
        v_,
        [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
          Src* s = static_cast<Src*>(up);
          size_t left = s->s->size() - s->pos;
          size_t take = std::min(left, (size_t)n);
          memcpy(p, s->s->data() + s->pos, take);
          s->pos += take;
          return (SQInteger)take;
        },
        &src);
  }

  std::string LastError() {
    sq_getlasterror(v_);
    const SQChar* msg = "";
    if (sq_gettype(v_, -1) == OT_STRING) sq_getstring(v_, -1, &msg);
    std::string s = msg;
    sq_pop(v_, 1);
    return s;
  }

  std::string RunBytes(const std::string& bytes) {
    Out().clear();
    if (SQ_FAILED(Read(bytes))) return "READ ERROR: " + LastError();
    CallTop();
    return Out();
  }

 private:
  HSQUIRRELVM v_;
};

inline std::vector<std::string> CaseNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".nut") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The locals the caller of the call a debug hook hears lists there, appended to out as
// "name=value " (a scalar's value, else "?"), or names alone, and a line end.
inline void AppendCallersLocals(HSQUIRRELVM v, std::string& out, bool values) {
  for (SQUnsignedInteger idx = 0;; ++idx) {
    const SQChar* local = sq_getlocal(v, 2, idx);
    if (!local) break;
    out += local;
    if (values) {
      const SQObjectType t = sq_gettype(v, -1);
      const bool scalar = t == OT_NULL || t == OT_INTEGER || t == OT_FLOAT || t == OT_BOOL || t == OT_STRING;
      const SQChar* value = nullptr;
      if (scalar && SQ_SUCCEEDED(sq_tostring(v, -1))) {
        sq_getstring(v, -1, &value);
        out += std::string("=") + value;
        sq_pop(v, 1);
      } else {
        out += "=?";
      }
    }
    out += ' ';
    sq_pop(v, 1);
  }
  out += '\n';
}

}  // namespace stdlibtest

// sq FILE [ARGS]: runs a script with the standard libraries that exist.
// print goes to standard output; errors, with the script call stack, to
// standard error; an uncaught error makes the exit status non-zero.
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace {

void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}

void ErrorFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void CompilerError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  std::fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

SQInteger RuntimeError(HSQUIRRELVM v) {
  const SQChar* msg = "?";
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_tostring(v, 2))) sq_getstring(v, -1, &msg);
  std::fprintf(stderr, "\nAN ERROR HAS OCCURRED [%s]\n\nCALLSTACK\n", msg);
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level)
    std::fprintf(stderr, "*FUNCTION [%s] %s line [%d]\n", si.funcname, si.source, si.line);
  return 0;
}

// Standard libraries register here as they are added, one line each.
void RegisterLibraries(HSQUIRRELVM v) {
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_register_systemlib(v);
  sq_pop(v, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sq FILE [ARGS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sq: cannot open %s\n", argv[1]);
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string src = ss.str();
  if (src.compare(0, 3, "\xEF\xBB\xBF") == 0) src.erase(0, 3);  // editors' UTF-8 mark

  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc, ErrorFunc);
  sq_setcompilererrorhandler(v, CompilerError);
  sq_newclosure(v, RuntimeError, 0);
  sq_seterrorhandler(v);
  RegisterLibraries(v);

  int status = 0;
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
    status = 1;
  } else {
    sq_pushroottable(v);
    for (int i = 2; i < argc; ++i) sq_pushstring(v, argv[i], -1);
    if (SQ_FAILED(sq_call(v, argc - 1, SQFalse, SQTrue))) status = 1;
    sq_pop(v, 1);
  }
  std::fflush(stdout);
  sq_close(v);
  return status;
}

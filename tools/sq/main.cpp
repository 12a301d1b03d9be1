// sq [OPTIONS] FILE [ARGS]: runs a script (source, or compiled: 0xFA 0xFA)
// with the standard libraries. print goes to standard output; errors, with the
// script call stack, to standard error; an uncaught error makes the exit
// status non-zero. A file that does not load says why on standard error and
// exits 1. Options come before the file, in any order:
//   -d      compile with debug information (line events for a debug hook)
//   -c      only compile FILE, writing the compiled closure to out.cnut
//   -o OUT  where -c writes (`sq -c FILE -o OUT` is read the same way)
//   -v      print the version    -h  print the usage
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

// Set when the compiler has already said why a file does not load.
bool g_compilerReported = false;
// Source is compiled with debug information (-d).
bool g_debuginfo = false;

void CompilerError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  g_compilerReported = true;
  std::fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

SQInteger RuntimeError(HSQUIRRELVM v) {
  const SQChar* msg = "?";
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_tostring(v, 2))) sq_getstring(v, -1, &msg);
  std::fprintf(stderr, "\nAN ERROR HAS OCCURED [%s]\n\nCALLSTACK\n", msg);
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

HSQUIRRELVM OpenVM() {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc, ErrorFunc);
  sq_setcompilererrorhandler(v, CompilerError);
  sq_newclosure(v, RuntimeError, 0);
  sq_seterrorhandler(v);
  sq_enabledebuginfo(v, g_debuginfo);
  RegisterLibraries(v);
  return v;
}

bool Readable(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "sq: cannot open %s\n", path);
    return false;
  }
  std::fclose(f);
  return true;
}

// Loads path as a closure on the stack. A compiled script that is refused reports nothing
// through the compiler's handler, so its reason is printed here.
bool Load(HSQUIRRELVM v, const char* path) {
  g_compilerReported = false;
  if (SQ_SUCCEEDED(sqstd_loadfile(v, path, SQTrue))) return true;
  if (!g_compilerReported) {
    const SQChar* reason = "unknown error";
    sq_getlasterror(v);
    if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &reason);
    std::fprintf(stderr, "sq: cannot load %s: %s\n", path, reason);
    sq_pop(v, 1);
  }
  return false;
}

int Compile(const char* input, const char* output) {
  if (!Readable(input)) return 2;
  HSQUIRRELVM v = OpenVM();
  int status = 0;
  if (!Load(v, input)) {
    status = 1;
  } else if (SQ_FAILED(sqstd_writeclosuretofile(v, output))) {
    std::fprintf(stderr, "sq: cannot write %s\n", output);
    status = 1;
  }
  sq_close(v);
  return status;
}

int Run(int argc, char** argv) {
  if (!Readable(argv[1])) return 2;
  HSQUIRRELVM v = OpenVM();
  int status = 0;
  if (!Load(v, argv[1])) {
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

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: sq [-d] [-c] [-o OUT] [-v] [-h] FILE [ARGS]\n"
               "  -d      compile with debug information\n"
               "  -c      only compile FILE (to out.cnut unless -o names the file)\n"
               "  -o OUT  the file -c writes\n"
               "  -v      print the version\n"
               "  -h      print this help\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool compile = false, version = false, debuginfo = false;
  const char* output = "out.cnut";
  int k = 1;
  for (; k < argc && argv[k][0] == '-'; ++k) {
    const char* o = argv[k];
    if (std::strcmp(o, "-d") == 0) {
      debuginfo = true;
    } else if (std::strcmp(o, "-c") == 0) {
      compile = true;
    } else if (std::strcmp(o, "-o") == 0 && k + 1 < argc) {
      output = argv[++k];
    } else if (std::strcmp(o, "-v") == 0) {
      version = true;
    } else if (std::strcmp(o, "-h") == 0) {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "sq: unknown option %s\n", o);
      Usage(stderr);
      return 2;
    }
  }
  if (version) std::printf("%s\n", SQUIRREL_VERSION);
  if (k == argc) {
    if (version) return 0;
    Usage(stderr);
    return 2;
  }
  g_debuginfo = debuginfo;
  if (compile) {
    if (argc - k == 3 && std::strcmp(argv[k + 1], "-o") == 0) output = argv[k + 2];
    return Compile(argv[k], output);
  }
  return Run(argc - k + 1, argv + k - 1);
}

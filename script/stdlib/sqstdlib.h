// Standard libraries of the script engine: blob, io, math, string (with the
// regexp class) and system, plus the default error handlers.
//
// Every sqstd_register_* call expects a table on top of the stack (normally
// the root table) and adds its functions and classes to it; the stack is left
// as it was.
#ifndef QV_SCRIPT_STDLIB_SQSTDLIB_H
#define QV_SCRIPT_STDLIB_SQSTDLIB_H

#include <stdio.h>

#include "script/squirrel/squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- blob ---- */
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
// Pushes a new blob instance of `size` zero bytes; returns its payload (null on failure).
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);  // -1 when idx is not a blob

/* ---- io ---- */
typedef FILE* SQFILE;
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
// Pushes a file object over `file`; with `owns` it is closed when the object dies.
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool owns);
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file);
// Compiles a source file, or reads a compiled one (it starts 0xFA 0xFA), and pushes the closure.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
// As sqstd_loadfile, then calls it with the value on top of the stack as `this`
// (left in place); pushes the result when retval.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
// Writes the closure on top of the stack as a compiled script.
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename);

/* ---- math ---- */
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

/* ---- string ---- */
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
// Formats with the string at nformatstringidx and the values after it. The
// result lives in the VM's scratch pad until the next call that uses it.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output);

/* ---- system ---- */
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);

/* ---- error handlers ---- */
// Installs the runtime error handler (message, call stack and locals) and the
// compiler error handler; both print through the VM's error function only.
void sqstd_seterrorhandlers(HSQUIRRELVM v);
void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif

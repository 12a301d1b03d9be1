#pragma once
// Native member readers of the script API: a binding layer whose classes reach their
// native members through a table of accessors (userdata values) can let the VM read those
// members itself, without calling the class's _get. Apart from squirrel.h so that the
// binding layer is all that sees it.

#include "script/squirrel/squirrel.h"

// Reads the member that `accessor` (the memory of an accessor userdata) describes from the
// instance whose user pointer is instanceup. It runs inside the VM's lookup: it must not run
// scripts, touch a VM's stack or raise. SQTrue with a number or bool in *out; SQFalse leaves
// the read to the class's _get (which then also reports any error).
typedef SQBool (*SQNATIVEMEMBERREAD)(SQUserPointer accessor, SQUserPointer instanceup, HSQOBJECT* out);

// Pops a table (kept by the class) and sets the native readers of the class at idx: a name
// that an instance of exactly this class lacks is looked up in that table and its delegates,
// and a userdata found there with type tag `tag` is read by `read` before _get is asked.
// The class's _get at that moment is what the readers stand for: once another _get replaces
// it, reads go to that one. Classes derived from it in scripts keep to their _get. A null
// read turns this off.
SQRESULT sq_setnativemembers(HSQUIRRELVM v, SQInteger idx, SQUserPointer tag, SQNATIVEMEMBERREAD read);

#pragma once
// Calling a function with an environment in one step, for hosts that call many callbacks each
// frame. Apart from squirrel.h, like the member handles.

#include "script/squirrel/squirrel.h"

// Calls the function in *fn with *env as its only argument (its `this`), as pushing both and
// sq_call with no return value would, and leaves the stack as it found it, also after a failed
// or suspended call. The call holds its own references to both for its whole length, so the
// objects may drop them meanwhile.
SQRESULT sq_callwithenv(HSQUIRRELVM v, const HSQOBJECT* fn, const HSQOBJECT* env, SQBool raiseerror);

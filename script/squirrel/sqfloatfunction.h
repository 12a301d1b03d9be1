#pragma once
// Native functions that map one number to a float (the math library's sqrt, sin, ...): the VM
// applies such a function directly instead of setting up a native call. Apart from squirrel.h,
// like the member handles.

#include "script/squirrel/squirrel.h"

typedef SQFloat (*SQFLOATFUNCTION)(SQFloat);

// Marks the native closure on top of the stack as computing fn of its one argument: a call
// with exactly one argument that is a number gives fn(that number as a float) without running
// the closure's function, which must therefore give the same result. Every other call runs the
// closure as usual (parameter checks and errors included). Fails for anything but a native
// closure.
SQRESULT sq_setfloatfunction(HSQUIRRELVM v, SQFLOATFUNCTION fn);

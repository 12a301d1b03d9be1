#pragma once
// Making an instance for a native object in one step, for binding code that makes many: the
// class comes as a handle rather than from the stack, and the user pointer and release hook are
// set as the instance is made. Apart from squirrel.h, like the member handles.

#include "script/squirrel/squirrel.h"

// Pushes a new instance of the class in *cls (no constructor runs) whose user pointer is up and
// whose release hook is hook (which may be null). Fails, pushing nothing, for a value that is
// not a class or a class with a user data size (its instances point into storage of their own).
SQRESULT sq_pushnewinstance(HSQUIRRELVM v, const HSQOBJECT* cls, SQUserPointer up, SQRELEASEHOOK hook);

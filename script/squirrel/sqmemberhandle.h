#pragma once
// Member handles of the script API: a class member found once by name and then read or
// written by position in the class or any of its instances, without hashing the name again.
// Apart from squirrel.h so that the few callers that use them are all that see them.

#include "script/squirrel/squirrel.h"

typedef struct tagSQMemberHandle {
  SQBool _static;  // a method or static member of the class, not a field of each instance
  SQInteger _index;
} HSQMEMBERHANDLE;

// sq_getmemberhandle pops a member name and fills handle from the class or instance at idx
// (handles of a base class serve its derived classes); sq_getbyhandle pushes that member of the
// class or instance at idx; sq_setbyhandle pops a value into it (an instance's methods cannot be
// set, nor the field defaults of a class that has instances).
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle);
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);

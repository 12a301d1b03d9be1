#pragma once
// Calls, table and member writes on objects the host holds, without the VM's stack, for hosts
// that bind many tables and slots in a row or call many callbacks each frame. Apart from
// squirrel.h, like the member handles.

#include "script/squirrel/sqmemberhandle.h"
#include "script/squirrel/squirrel.h"

// As pushing key and val and sq_newslot (not static) on the table in *table: a _newslot
// metamethod along its delegates hears of a new key. Fails for a non-table or a null key.
SQRESULT sq_newslotin(HSQUIRRELVM v, const HSQOBJECT* table, const HSQOBJECT* key, const HSQOBJECT* val);

// Pushes a clone of the table in *table (a _cloned metamethod runs as for sq_clone) whose
// delegate is the table in *delegate, or that has none for a null *delegate. Fails, pushing
// nothing, for a non-table or a delegate that is neither.
SQRESULT sq_pushclonewithdelegate(HSQUIRRELVM v, const HSQOBJECT* table, const HSQOBJECT* delegate);

// As pushing val and sq_setbyhandle on the instance in *instance. Fails for a non-instance or
// a handle that names no field of it.
SQRESULT sq_setbyhandlein(HSQUIRRELVM v, const HSQOBJECT* instance, const HSQMEMBERHANDLE* handle,
                          const HSQOBJECT* val);

// Undoes what a binding put in the instance in *instance in one step: clears the delegate of the
// table that the member handles[0] holds (when it holds a table), then sets the members that
// handles[0..count) name to null, in that order. Values dropped may end objects, whose release
// hooks run. Fails, changing nothing, for a non-instance or a handle that names no field of it.
SQRESULT sq_clearbyhandles(HSQUIRRELVM v, const HSQOBJECT* instance, const HSQMEMBERHANDLE* handles, SQInteger count);

// Calls the function in *fn with *env as its only argument (its `this`), as pushing both and
// sq_call with no return value would, and leaves the stack as it found it, also after a failed
// or suspended call. The call holds its own references to both for its whole length, so the
// objects may drop them meanwhile.
SQRESULT sq_callwithenv(HSQUIRRELVM v, const HSQOBJECT* fn, const HSQOBJECT* env, SQBool raiseerror);

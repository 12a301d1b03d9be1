#pragma once
// Table and member writes on objects the host holds, without the VM's stack, for binding code
// that makes many tables and slots in a row. Apart from squirrel.h, like the member handles.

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

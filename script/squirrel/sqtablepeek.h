#pragma once
// Reads of a table that leave the VM's stack alone, for binding code that resolves many names
// over tables it already holds. Apart from squirrel.h, like the member handles.

#include "script/squirrel/squirrel.h"

// The value of key among the own slots of the table in *table (no delegate, no metamethod),
// read through a weak reference as sq_rawget reads it. The value is borrowed: it stays valid
// while the table holds it. False, with *out untouched, for a missing key or a non-table.
SQBool sq_rawpeek(const HSQOBJECT* table, const HSQOBJECT* key, HSQOBJECT* out);

// The delegate of the table in *table (borrowed; null type when it has none or *table is not a
// table) and whether the table has ever held a key that may name a metamethod (a string that
// starts with '_'): a member read whose delegate chain holds no such table runs no script.
void sq_tablelinks(const HSQOBJECT* table, HSQOBJECT* delegate, SQBool* mayHoldMetamethods);

// A counter each table keeps for its host: 0 for a new table (a clone too); only the host raises
// it, to tell whoever bound the table's members that they should look them up again.
// sq_gettablestamp gives it (0 for a non-table); sq_raisetablestamp raises it by one and gives
// the new value (0, raising nothing, for a non-table).
SQInteger sq_gettablestamp(const HSQOBJECT* table);
SQInteger sq_raisetablestamp(const HSQOBJECT* table);

// What a fuzz target that runs arbitrary scripts needs so that every input
// ends soon and within memory, and touches nothing outside the process.
#pragma once

#include "script/squirrel/squirrel.h"

namespace QvFuzz {

// Instructions one input may run: a few milliseconds of work under the sanitizers.
constexpr SQInteger kScriptSteps = 30000;

// While alive, v (and its threads) runs under kScriptSteps, and allocations
// fail as a normal build's would when memory runs out: an operator new of
// more than 8 MiB throws std::bad_alloc (the sanitizer's own would end the
// process), and once the run has allocated 16 MiB in all (freed or not) its
// step budget is spent, so the script ends with an error. The step limit
// outlives the run; the allocation bounds do not. One run at a time; destroy
// it before closing v.
class BoundedRun {
 public:
  explicit BoundedRun(HSQUIRRELVM v);
  ~BoundedRun();
  BoundedRun(const BoundedRun&) = delete;
  BoundedRun& operator=(const BoundedRun&) = delete;
};

// Deletes from v's root table what reaches outside the process: files and
// script files by name (io), programs, environment, file removal and
// renaming (system). The blob, math and string libraries stay.
void RemoveHostAccess(HSQUIRRELVM v);

}  // namespace QvFuzz

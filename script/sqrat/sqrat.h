// The binding layer between native classes and scripts: handles on script
// values, typed native functions, bound classes and their allocation policies.
#ifndef QV_SCRIPT_SQRAT_SQRAT_H
#define QV_SCRIPT_SQRAT_SQRAT_H

#include "script/sqrat/Allocator.h"
#include "script/sqrat/Call.h"
#include "script/sqrat/Class.h"
#include "script/sqrat/Convert.h"
#include "script/sqrat/Core.h"
#include "script/sqrat/Object.h"

#endif

// The system library: environment, clocks, dates and files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdstream.h"

namespace {

// clock() counts from the start of the process, as the original's did (wall
// time, not CPU time).
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

// Strings from scripts may hold NUL bytes; a path or name must not be cut short silently.
bool GetCString(HSQUIRRELVM v, SQInteger idx, const char*& s) {
  // Fails when the string holds a NUL byte, as strlen then stops short of the script-side size:
  // for "ab\0c" strlen gives 2 against a size of 4.
  sq_getstring(v, idx, &s);
  return (SQInteger)strlen(s) == sq_getsize(v, idx);
}

// Returns null both for a name holding a NUL and for a variable that is not set, so scripts cannot
// tell the two apart.
SQInteger sys_getenv(HSQUIRRELVM v) {
  const char* name;
  if (!GetCString(v, 2, name)) {
    sq_pushnull(v);
    return 1;
  }
  const char* val = getenv(name);
  if (val)
    sq_pushstring(v, val, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger sys_system(HSQUIRRELVM v) {
  const char* cmd;
  if (!GetCString(v, 2, cmd)) return sq_throwerror(v, "invalid command");
  // The integer is system()'s raw return status, with no decoding into an exit code.
  sq_pushinteger(v, (SQInteger)system(cmd));
  return 1;
}

SQInteger sys_clock(HSQUIRRELVM v) {
  // A steady clock, so changes to the system time do not move the result, given as fractional
  // seconds.
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - g_start;
  sq_pushfloat(v, (SQFloat)d.count());
  return 1;
}

SQInteger sys_time(HSQUIRRELVM v) {
  sq_pushinteger(v, (SQInteger)(int64_t)time(nullptr));
  return 1;
}

SQInteger sys_remove(HSQUIRRELVM v) {
  const char* path;
  if (!GetCString(v, 2, path) || remove(path) != 0) return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger sys_rename(HSQUIRRELVM v) {
  const char *from, *to;
  if (!GetCString(v, 2, from) || !GetCString(v, 3, to) || rename(from, to) != 0)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

void SetField(HSQUIRRELVM v, const char* name, SQInteger val) {
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, val);
  sq_newslot(v, -3, SQFalse);
}

// Takes an optional time in seconds and an optional format; 'u' selects UTC, any other value local
// time, and with no arguments the current time is used.
SQInteger sys_date(HSQUIRRELVM v) {
  time_t t;
  SQInteger it, format = 'l';
  if (sq_gettop(v) > 1) {
    sq_getinteger(v, 2, &it);
    t = (time_t)it;
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &format);
  } else {
    t = time(nullptr);
  }
  struct tm tmv;
  struct tm* r = format == 'u' ? gmtime_r(&t, &tmv) : localtime_r(&t, &tmv);
  if (!r) return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  SetField(v, "sec", tmv.tm_sec);
  SetField(v, "min", tmv.tm_min);
  SetField(v, "hour", tmv.tm_hour);
  SetField(v, "day", tmv.tm_mday);
  // month is zero-based (0 for January) while day is one-based, as in struct tm; tm_year counts
  // from 1900, which is added back.
  SetField(v, "month", tmv.tm_mon);
  SetField(v, "year", tmv.tm_year + 1900);
  SetField(v, "wday", tmv.tm_wday);
  SetField(v, "yday", tmv.tm_yday);
  return 1;
}

// Argument counts and masks include the implicit first argument, matching the functions reading
// their own arguments from stack index 2.
const sqstd::Method kSystem[] = {{"getenv", sys_getenv, 2, ".s", false},  {"system", sys_system, 2, ".s", false},
                                 {"clock", sys_clock, 0, nullptr, false}, {"time", sys_time, 1, nullptr, false},
                                 {"date", sys_date, -1, ".nn", false},    {"remove", sys_remove, 2, ".s", false},
                                 {"rename", sys_rename, 3, ".ss", false}, {nullptr, nullptr, 0, nullptr, false}};

}  // namespace

extern "C" SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
  sqstd::AddMethods(v, kSystem);
  return SQ_OK;
}

// Table-driven script checks: each row is a snippet run as a script body and
// the text of what it returns ("ERROR: message" when it raises).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/squirrel/squirrel.h"

namespace scripttest {

struct SnippetCase {
  const char* code;
  const char* expected;
};

// Runs code in v with the root table as `this`. A string result is returned
// as it stands, other values through tostring; a raised error or compile
// error gives "ERROR: message" / "COMPILE ERROR".
inline std::string EvalSnippet(HSQUIRRELVM v, const std::string& code) {
  const SQInteger top = sq_gettop(v);
  std::string result;
  if (SQ_FAILED(sq_compilebuffer(v, code.data(), (SQInteger)code.size(), "snippet", SQFalse))) {
    result = "COMPILE ERROR";
  } else {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
      sq_getlasterror(v);
      const SQChar* msg = "?";
      if (SQ_SUCCEEDED(sq_tostring(v, -1))) sq_getstring(v, -1, &msg);
      result = std::string("ERROR: ") + msg;
    } else if (sq_gettype(v, -1) == OT_STRING) {
      const SQChar* s = "";
      SQInteger len = 0;
      sq_getstring(v, -1, &s);
      len = sq_getsize(v, -1);
      result.assign(s, (size_t)len);
    } else {
      const SQChar* s = "?";
      if (SQ_SUCCEEDED(sq_tostring(v, -1))) sq_getstring(v, -1, &s);
      result = s;
    }
  }
  sq_settop(v, top);
  return result;
}

// Checks every row in a fresh VM made by `open`.
template <class Open>
void CheckTable(const std::vector<SnippetCase>& rows, Open open) {
  for (const SnippetCase& row : rows) {
    HSQUIRRELVM v = open();
    EXPECT_EQ(EvalSnippet(v, row.code), row.expected) << row.code;
    sq_close(v);
  }
}

}  // namespace scripttest

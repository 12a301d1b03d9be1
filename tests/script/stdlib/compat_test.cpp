// Standard library behaviour of Squirrel 3.0.3 that game scripts rely on:
// each snippet's result (or exact error text) as the 3.0.3 libraries give it.
#include <gtest/gtest.h>

#include "script/stdlib/sqstdlib.h"
#include "tests/script/SnippetTable.h"

namespace {

using scripttest::CheckTable;
using scripttest::SnippetCase;

HSQUIRRELVM Open() {
  HSQUIRRELVM v = sq_open(1024);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
  return v;
}

TEST(StdlibCompat, StringsRegexpBlobsInfos) {
  CheckTable(
      {
          // strings
          {R"(return "abc".find("b", 5))", "null"},
          {R"(return "abc".find("c", 2))", "2"},
          {R"(return "abc".find("", 3))", "null"},
          {R"(return "abcabc".find("bc", 2))", "4"},
          {R"(return split("abc", ""))", "ERROR: empty separators string"},
          {R"(return split("a,b;c", ",;").len())", "3"},
          {R"(return format("%s|", "a\0b"))", "a|"},
          {R"(return format("[%s]", "xy"))", "[xy]"},
          {R"(return rstrip("  "))", ""},
          // regexp
          {R"x(local c = regexp("(a)|(b)").capture("b"); return c[1].begin + "," + c[1].end + " " + c[2].begin + "," + c[2].end)x",
           "0,0 0,1"},
          {R"(local r = regexp("<.*>").search("<a><b>"); return r.begin + "," + r.end)", "0,3"},
          {R"(local r = regexp("a.*b").search("xaxbxb"); return r.begin + "," + r.end)", "1,4"},
          {R"(return regexp("*a").match("*a"))", "true"},
          {R"(return regexp("a+").match("aaa"))", "true"},
          // blobs
          {"local b = blob(4); return b.seek(10) + \",\" + b.seek(2) + \",\" + b.tell()", "-1,0,2"},
          {"local b = blob(4); return b.seek(-1, 'e') + \",\" + b.tell()", "0,3"},
          {"local b = blob(); b.writen(1, 'i'); b.resize(10); return b.len()", "4"},
          {"local b = blob(8); b.resize(2); return b.len()", "2"},
          {"return swap2(0x1234)", "1192978"},
          {"return swap2(0x1234) == 0x123412", "true"},
          // function infos
          {"function f(a, ...) {} local p = f.getinfos().parameters; return p.len() + \" \" + p[p.len() - 2] + \" \" + p[p.len() - 1]",
           "4 vargv ..."},
          {"function g(a) {} return g.getinfos().parameters.len()", "2"},
      },
      Open);
}

TEST(StdlibCompat, ErrorTexts) {
  CheckTable(
      {
          {"return format(\"%d\")", "ERROR: not enough paramters for the given format string"},
          {"return regexp(\"(a\")", "ERROR: expected paren"},
          {"return regexp(\"a\\x01\")", "ERROR: letter expected"},
          {"return regexp(\"a{1x}\")", "ERROR: , or } expected"},
          {"return sin(\"x\")", "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          {"return \"abc\".slice(\"a\")", "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      },
      Open);
}

}  // namespace

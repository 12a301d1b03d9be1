// Standard library behaviour of Squirrel 3.0.3 that game scripts rely on:
// each snippet's result (or exact error text) as the 3.0.3 libraries give it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// Each capture of regexp(pattern).capture(text) as "begin..end ".
#define CAPTURES(pattern, text)                                            \
  "local s = \"\"; foreach (c in regexp(@\"" pattern "\").capture(\"" text \
  "\"))"                                                                   \
  " s += c.begin + \"..\" + c.end + \" \"; return s"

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
          // a repetition takes its first copy, then stops where what follows it can start
          {CAPTURES("(\\w+)\\s*=\\s*(\\w*)", "  key = value"), "2..13 2..5 8..13 "},
          {CAPTURES("(\\d+) ([a-zA-Z]+)(\\p)", "stuff 123 Test;"), "6..15 6..9 10..14 14..15 "},
          {CAPTURES("x(a+)a", "xaaaa"), "0..3 1..2 "},
          {CAPTURES("(a?)a", "aa"), "0..2 0..1 "},
          {CAPTURES("(a{1,3})a", "aaaa"), "0..2 0..1 "},
          {CAPTURES("(\\d{2,3})\\d", "12345"), "0..3 0..2 "},
          {CAPTURES("([a-z]*)\\.", "ab.cd."), "0..3 0..2 "},
          {CAPTURES("((ab)*)a", "ababa"), "0..3 0..2 0..2 "},
          {CAPTURES("(a*)(a*)", "aaa"), "0..3 0..1 1..3 "},
          {CAPTURES("=\\s*(\\w*)", "=   v"), "0..2 2..2 "},
          {CAPTURES("(\\w+)", "  ab  "), "2..4 2..4 "},
          // and what a repetition of one character took or left is never taken back
          {R"(return regexp("<.*>").match("<a><b>") + " " + regexp(".*\\.nut").match("a.b.nut"))", "false false"},
          {R"(return regexp("a*a").match("a") + " " + regexp("a*a").match("aa"))", "false true"},
          {R"(return regexp("(a+|b)a").capture("aaa"))", "null"},
          {R"(return regexp("a+").match("aaa"))", "true"},
          // a search never starts a match at the end of the subject, nor past it or before it
          {R"(return regexp("a*").search("xy", 2))", "null"},
          {R"(return regexp("a*").search("", 0))", "null"},
          {R"(return regexp("$").search("ab"))", "null"},
          {R"(return regexp("a*").capture(""))", "null"},
          {R"(return regexp("a*").match(""))", "true"},
          {R"(local r = regexp("a*").search("xaa", 1); return r.begin + "," + r.end)", "1,3"},
          {R"(return regexp("b").search("abc", 4))", "null"},
          {R"(return regexp("b").search("abc", -1))", "null"},
          {R"(return regexp("b").capture("abc", 4))", "null"},
          {R"(local r = regexp("a*"), n = 0; for (local m = r.search("aa"); m && n < 5; m = r.search("aa", m.end)) n++;)"
           R"( return n)",
           "1"},
          // blobs
          {"local b = blob(4); return b.seek(10) + \",\" + b.seek(2) + \",\" + b.tell()", "-1,0,2"},
          {"local b = blob(4); return b.seek(-1, 'e') + \",\" + b.tell()", "0,3"},
          {"local b = blob(); b.writen(1, 'i'); b.resize(10); return b.len()", "4"},
          {"local b = blob(8); b.resize(2); return b.len()", "2"},
          {"return swap2(0x1234)", "1192978"},
          {"return swap2(0x1234) == 0x123412", "true"},
          // function infos
          {"function f(a, ...) {} local p = f.getinfos().parameters; return p.len() + \" \" + p[p.len() - 2] + \" \" + "
           "p[p.len() - 1]",
           "4 vargv ..."},
          {"function g(a) {} return g.getinfos().parameters.len()", "2"},
      },
      Open);
}

// The string fast paths (appending in place, bare %d and %f, case mapping,
// find) must give exactly what the general paths give.
TEST(StdlibCompat, StringFastPaths) {
  CheckTable(
      {
          {"local a = \"x\"; local b = a; a += \"y\"; b += \"\"; return b + \",\" + a", "x,xy"},
          {"local s = \"\", u = \"\"; for (local i = 0; i < 300; i++) { s += \"ab\"; u += \"ab\"; }"
           " local t = {}; t[s] <- 1; return t[u] + \",\" + (s == u) + \",\" + s.len()",
           "1,true,600"},
          {"local k = \"ke\"; k += \"y\"; local t = {key = 5}; return t[k]", "5"},
          {"local s = \"a\"; for (local i = 0; i < 5; i++) s += s; return s.len()", "32"},
          {R"(return format("%d|%d|%i|%5.2f|%f|%.0f|%8.3f|%-6.1f|", -42, 0, 7, 3.14159, 2.5, 2.5, -1.0, 1.25))",
           "-42|0|7| 3.14|2.500000|2|  -1.000|1.2   |"},
          {R"(return format("%.2f %.1f %d", 0.125, 0.05, 2147483647))", "0.12 0.1 2147483647"},
          {R"(return "abc-XYZ".toupper() + "abc-XYZ".tolower() + "123".toupper())", "ABC-XYZabc-xyz123"},
          {R"(return "abcabc".find("c", 3) + "," + "aaa".find("aa", 1) + "," + "abc".find("abcd"))", "5,1,null"},
      },
      Open);
}

TEST(StdlibCompat, ErrorTexts) {
  CheckTable(
      {
          {"return format(\"%d\")", "ERROR: not enough paramters for the given format string"},
          // a missing value is found before the conversion letter is checked
          {"return format(\"abc%\")", "ERROR: not enough paramters for the given format string"},
          {"return format(\"%5.2\")", "ERROR: not enough paramters for the given format string"},
          {"return format(\"%q\")", "ERROR: not enough paramters for the given format string"},
          {"return format(\"%d %\", 1)", "ERROR: not enough paramters for the given format string"},
          {"return format(\"abc%\", 1)", "ERROR: invalid format"},
          {"return format(\"%q\", 1)", "ERROR: invalid format"},
          {"return format(\"%123d\")", "ERROR: width format too long"},
          // twenty characters of flags, width and precision at most
          {"return format(\"%++++++++++++++++++++d\", 1)", "+1"},
          {"return format(\"%+++++++++++++++++++++d\", 1)", "ERROR: format too long"},
          {"return format(\"%-------------------12d\", 1)", "ERROR: format too long"},
          {"return format(\"%------------------12d|\", 1)", "1           |"},
          {"return [2, 1].sort(@(a, b) \"no\")",
           "ERROR: numeric value expected as return value of the compare function"},
          {"return [2, 1].sort(function(a, b) { throw {} })", "ERROR: compare func failed"},
          {"return regexp(\"(a\")", "ERROR: expected paren"},
          {"return regexp(\"(\")", "ERROR: letter expected"},
          {"return regexp(\"(?:\")", "ERROR: letter expected"},
          {"return regexp(\"a|\")", "ERROR: letter expected"},
          {"return regexp(\"[abc\")", "ERROR: letter expected"},
          {"return regexp(\"[\")", "ERROR: letter expected"},
          {"return regexp(\"[a-\")", "ERROR: invalid range"},
          // where an alternative must begin a ')' is a letter, so an empty group stays open
          {"return regexp(\"\\\\m()\")", "ERROR: expected paren"},
          {"return regexp(\"()\")", "ERROR: expected paren"},
          {"return regexp(\"(a|)\")", "ERROR: expected paren"},
          {"return regexp(\"a\\x01\")", "ERROR: letter expected"},
          {"return regexp(\"a{1x}\")", "ERROR: , or } expected"},
          {"return sin(\"x\")", "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          {"return \"abc\".slice(\"a\")",
           "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          // a blob's elements are read and written by number only, a float index truncated
          {"local b = blob(2); return b.tostring()",
           "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          {"local b = blob(2); return b.nosuchmember",
           "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          {"local b = blob(2); b.x = 1", "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
          {"local b = blob(2); b[1.7] = 9; return b[1] + \",\" + b[1.2] + \",\" + b.len()", "9,9,2"},
          {"local b = blob(2); return b[2]", "ERROR: index out of range"},
          {"local b = blob(2); return b[null]",
           "ERROR: parameter 1 has an invalid type 'null' ; expected: 'integer|float'"},
      },
      Open);
}

TEST(StdlibCompat, RegexpRepeatedGroups) {
  CheckTable(
      {
          // a repeated group reports its first copy, a group inside a
          // repeated part the last copy it matched in
          {CAPTURES("(a|b)+", "abab"), "0..4 0..1 "},
          {CAPTURES("(?:(\\d)-)+", "1-2-3-"), "0..6 4..5 "},
      },
      Open);
}

TEST(StdlibCompat, RegexpAndBlobReadErrorTexts) {
  CheckTable(
      {
          {"return regexp(\"a)\")", "ERROR: unexpected character"},
          {"return blob(4).readblob(0)", "ERROR: no data left to read"},
          {"local b = blob(4); b.seek(4); return b.readblob(1)", "ERROR: no data left to read"},
          {"local b = blob(4); b.seek(3); return b.readblob(8).len()", "1"},
      },
      Open);
}

// A VM with the io library too and `tmpdir` naming a scratch folder.
HSQUIRRELVM OpenWithFiles() {
  HSQUIRRELVM v = Open();
  sq_pushroottable(v);
  sqstd_register_iolib(v);
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("qv_stdlib_compat_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  sq_pushstring(v, "tmpdir", -1);
  sq_pushstring(v, dir.c_str(), -1);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  return v;
}

// Writes the bytes of `data` to tmpdir/name, then opens it with `mode`.
#define WITH_FILE(name, data, mode)                                                        \
  "local path = tmpdir + \"/" name "\"; local w = file(path, \"wb\"); foreach (c in " data \
  ") w.writen(c, 'b');"                                                                    \
  " w.close(); local f = file(path, \"" mode "\");"

TEST(StdlibCompat, FileEndOfStreamAndClose) {
  CheckTable(
      {
          // the end is reached with the last byte, before a read fails there
          {WITH_FILE("one", "\"A\"",
                     "rb") "local a = f.eos(); f.readn('b'); return (a == null) + \",\" + (f.eos() != null)",
           "true,true"},
          {WITH_FILE("three", "\"abc\"", "rb") "local s = \"\"; while (!f.eos()) s += f.readn('b').tochar(); return s",
           "abc"},
          {WITH_FILE("empty", "\"\"", "rb") "return f.eos() != null", "true"},
          {"local f = file(tmpdir + \"/new\", \"wb+\"); local e = f.eos() != null; f.writen(1, 'b');"
           " local after = f.eos() != null; f.seek(0); return e + \",\" + after + \",\" + (f.eos() == null)",
           "true,true,true"},
          {WITH_FILE("seek", "\"ab\"", "rb") "f.seek(0, 'e'); local e = f.eos() != null; f.seek(-1, 'e');"
                                             " return e + \",\" + (f.eos() == null)",
           "true,true"},
          // closing twice does nothing; using a closed file still fails
          {WITH_FILE("close", "\"x\"", "rb") "f.close(); f.close(); return \"ok\"", "ok"},
          {WITH_FILE("closed", "\"x\"", "rb") "f.close(); return f.readn('b')", "ERROR: the stream is invalid"},
          {"local b = blob(1); return file.close.call(b)", "ERROR: invalid type tag"},
          // modes: one fopen would refuse or read its own way opens nothing; a mode of another type is refused
          {"return file(tmpdir + \"/m\", \"rz\")", "ERROR: cannot open file"},
          {"return file(tmpdir + \"/m\", \"\")", "ERROR: cannot open file"},
          {"return file(tmpdir + \"/m\", \"q\")", "ERROR: cannot open file"},
          {"return file(tmpdir + \"/m\", 1)", "ERROR: wrong parameter"},
      },
      OpenWithFiles);
}

// put(name, text) writes tmpdir/name, get(name) reads it back ("absent" when
// there is none), write(name, closure) gives writeclosuretofile's error or "written".
#define FILE_HELPERS                                                                                                 \
  "function put(n, s) { local f = file(tmpdir + \"/\" + n, \"wb\"); foreach (c in s) f.writen(c, 'b'); f.close(); }" \
  "function get(n) { local r = \"\"; try { local f = file(tmpdir + \"/\" + n, \"rb\");"                              \
  " while (!f.eos()) r += f.readn('b').tochar(); f.close(); } catch (e) return \"absent\"; return r; }"              \
  "function write(n, c) { try { writeclosuretofile(tmpdir + \"/\" + n, c); return \"written\"; }"                    \
  " catch (e) return e; }"

// A closure writeclosuretofile refuses is refused before the file is opened:
// a file already there keeps its bytes, and none is made.
TEST(StdlibCompat, WriteClosureToFileRefusesBeforeTheFileIsTouched) {
  CheckTable(
      {
          {FILE_HELPERS
           "put(\"kept-native\", \"old\"); return write(\"kept-native\", print) + \"|\" + get(\"kept-native\")",
           "wrong argument type, expected 'function' got 'function'|old"},
          {FILE_HELPERS "put(\"kept-outer\", \"old\"); local n = 1;"
                        " return write(\"kept-outer\", @() n) + \"|\" + get(\"kept-outer\")",
           "a closure with outer variables cannot be written|old"},
          {FILE_HELPERS "return write(\"new-native\", print) + \"|\" + get(\"new-native\")",
           "wrong argument type, expected 'function' got 'function'|absent"},
          {FILE_HELPERS "local n = 1; return write(\"new-outer\", @() n) + \"|\" + get(\"new-outer\")",
           "a closure with outer variables cannot be written|absent"},
          // a closure that can be written replaces what was there
          {FILE_HELPERS "put(\"replaced\", \"old\"); return write(\"replaced\", @(a) a * 2) + \"|\""
                        " + loadfile(tmpdir + \"/replaced\")(21)",
           "written|42"},
      },
      OpenWithFiles);
}

TEST(StdlibCompat, RegexpClassesAndCompileErrors) {
  CheckTable(
      {
          // \p is C's punctuation class, the underscore included
          {R"(return regexp("\\p").match("_") + " " + regexp("\\P").match("_"))", "true false"},
          {R"(return regexp("[\\p]+").match("_!~") + " " + regexp("\\p").match("a") + regexp("\\p").match("5"))",
           "true falsefalse"},
          {R"(return regexp("\\w").match("_") + " " + regexp("\\W").match("_"))", "true false"},
          {"return regexp(\"[]\")", "ERROR: empty class"},
          {"return regexp(\"[^]\")", "ERROR: empty class"},
          {"return regexp(\"[z-a]\")", "ERROR: invalid range"},
          {"return regexp(\"a{x}\")", "ERROR: number expected"},
          // past the comma a count is read only where a digit follows, then the brace must close it
          {"return regexp(\"a{1,x}\")", "ERROR: expected paren"},
          {"return regexp(\"a{1,}\").search(\"baa\").end", "3"},
      },
      Open);
}

}  // namespace

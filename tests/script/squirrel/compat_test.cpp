// Squirrel 3.0.3 behaviour that game scripts rely on, one table per area:
// each snippet's result (or exact error text) as the 3.0.3 engine gives it.
#include <gtest/gtest.h>

#include "tests/script/SnippetTable.h"

namespace {

using scripttest::CheckTable;
using scripttest::SnippetCase;

HSQUIRRELVM Open() { return sq_open(1024); }

// The text compilestring raises for src.
#define COMPILE_ERR(src) "try { compilestring(" src "); return \"compiled\"; } catch (e) { return e; }"

TEST(Compat, LexerAndParser) {
  CheckTable(
      {
          {R"(return "\x414".len())", "1"},
          {R"(return "\x414"[0])", "20"},
          {R"(return "\x0041"[0])", "65"},
          {R"(return "\x41g")", "Ag"},
          {"return 0x", "0"},
          {"local t = {a = 1} return t.a", "1"},
          {"local s = 0; if (1) { s = 2 } return s", "2"},
          {"local f = function() { return 5 } return f()", "5"},
          {"class C { x = 3 } return C().x", "3"},
          {"function f(x) return x * 2; return f(4)", "8"},
          {"local g = function(x) return x + 1; return g(1)", "2"},
          {"class K { function m(a) return a * 3; } return K().m(2)", "6"},
          {"enum E {A = 10, B} return E.B", "0"},
          {"enum E {A, B = 5, C} return E.A + \",\" + E.B + \",\" + E.C", "0,5,1"},
          {COMPILE_ERR(R"("function f(a = 1, ...) {}")"),
           "function with default parameters cannot have variable number of parameters"},
      },
      Open);
}

// The one statement of a `do` body needs nothing before `while`; with a
// semicolon there it compiles too. Only that statement ends at `while`, and
// what follows the whole loop on its line needs no `;`.
TEST(Compat, DoWhileBodyEndsAtWhile) {
  CheckTable(
      {
          {"local i = 3; do i-- while (i > 0); return i", "0"},
          {"local i = 3; do i--; while (i > 0); return i", "0"},
          {"local i = 3, n = 0; do n += i-- while (i > 0) return n", "6"},
          {COMPILE_ERR(R"("local i = 3; do i--;; while (i > 0); return i")"), "expected 'while'"},
          {"local i = 2; do do i-- while (i > 5) while (i > 0); return i", "0"},
          {"local s = \"\"; for (local i = 0; i < 2; i++) do s += i while (false); return s", "01"},
          {COMPILE_ERR(R"("do { i-- while (i > 0) } while (i > 0);")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local i = 1 while (i) i--;")"), "end of statement expected (; or lf)"},
      },
      Open);
}

// A line break inside a block comment is none for the statement around it:
// `return` and `yield` take the value after it, `[` indexes, postfix `++` and
// `--` apply, and two statements it alone separates are refused. A line
// comment or a line break outside a comment ends the line.
TEST(Compat, BlockCommentLineBreakIsNoLineBreak) {
  CheckTable(
      {
          {"function f() { return /* a\n b */ 7; } return f()", "7"},
          {"function f() { return /* a */\n 7; } return typeof f()", "null"},
          {"function f() { return // a\n 7; } return typeof f()", "null"},
          {"function f() { return # a\n 7; } return typeof f()", "null"},
          {"function g() { yield /*\n*/ 4; } local it = g(); return resume it", "4"},
          {"function g() { yield\n 4; } local it = g(); return typeof resume it", "null"},
          {"local a = [4, 5]; function f() { return a /* x\n */ [1]; } return f()", "5"},
          {"local t = {k = 6}; local v = t /* a\nb */ [\"k\"]; return v", "6"},
          {"local a = [4, 5]; local v = a // c\n [0]; return typeof v", "array"},
          {"local a = [4, 5]; local v = a\n[0]; return typeof v", "array"},
          {"local x = 2; x /*\n*/ ++; return x", "3"},
          {"local y = 9; y /* one\ntwo */ --; return y", "8"},
          {"local x = 2; local v = x /*\n\n*/ ++ + 10; return v + \",\" + x", "12,3"},
          {COMPILE_ERR(R"("local a = 1 /*\n*/ local b = 2;")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local a = 1 /*\n*/ a++")"), "end of statement expected (; or lf)"},
          {"local a = 1 /* c */\n local b = 2; return a + b", "3"},
      },
      Open);
}

// A statement may end right before the token its enclosing statement goes on
// with: `else` after an `if`'s first branch (through loop bodies too), `catch`
// after a `try` body. Elsewhere those tokens still need a `;` or a line break
// before them, and an inner `if`'s `else` branch ends at none. An `if` takes
// one `;` after its first branch and one after its else branch, whatever the
// branch ended with, so a second `;` may hand `else` to an outer `if`, and an
// else-if chain takes one after its last branch for each `if` in it.
TEST(Compat, ElseAndCatchEndTheStatementBeforeThem) {
  const char* refused = "end of statement expected (; or lf)";
  CheckTable(
      {
          {"local r = 0; if (0) r = 1 else r = 2; return r", "2"},
          {"local r = 0; if (0) r = 5 /* a\nb */ else r = 6; return r", "6"},
          {R"(function f(a) { if (a) return "yes" else return "no"; } return f(1) + f(0))", "yesno"},
          {R"(function f(a) { if (a) throw "t" else return "k"; } return f(0))", "k"},
          {"local n = 0; foreach (i in [1, 2, 3, 4]) { if (i == 2) continue else n += i; if (i == 3) break else n += "
           "10; }"
           " return n",
           "14"},
          {R"(function g() { for (local i = 0; i < 2; i++) if (i) yield "y" + i else yield "z" + i; }
              local s = ""; foreach (v in g()) s += v; return s)",
           "z0y1"},
          {R"(local a = [0], x = 0; if (x) a[0] = 7 else x++; if (x) x++ else a[0] = 8; return a[0] + "," + x)", "0,2"},
          {R"(local a = 1, b = 2; if (a) while (b) b-- else a = 5; return a + "," + b)", "1,0"},
          {"local x = 2, r = 0; if (x == 1) r = 1 else if (x == 2) r = 2 else r = 3\nreturn r", "2"},
          {"local r = 0; if (0) { r = 1 }; else { r = 2 }; return r", "2"},
          {"local r = 0; try r = 9 catch (e) r = 10; return r", "9"},
          {"try throw \"t\" catch (e) return e", "t"},
          {"local x = 0; try x++ /* c */ catch (e) x = 5; return x", "1"},
          {"local x = 0; try while (x < 3) x++ catch (e) x = 9; return x", "3"},
          {"local r = 0; try r = 9; catch (e) r = 10; return r", "9"},
          {"function f(c) { local s = \"\"; if (c > 0) if (c > 1) s = \"2\";; else s = \"0\"\n return s }"
           " return f(0) + \"|\" + f(1) + \"|\" + f(2)",
           "0||2"},
          {"local C = 0; if (C) const K = 1;; else return 5; return 6", "5"},
          {"local C = 0, x = 0; if (C) for (local i = 0; i < 1; i++) if (i) x = 1;; else return 5; return 6", "5"},
          {"local C = 0, x = 0; if (C) if (C) x = 1; else x = 2;; else return 5; return 6", "5"},
          {"local C = 0, x = 0; if (C) x = 1; else if (C) x = 2; else x = 3;; return 6", "6"},
          {COMPILE_ERR(R"("local C = 0, x = 0; if (C) x = 1; else if (C) x = 2; else x = 3; return 6")"), refused},
          {COMPILE_ERR(R"("local C = 2, x = 0; if (C == 1) x = 1; else if (C == 2) x = 2; else x = 4;else x = 7")"),
           refused},
          {COMPILE_ERR(R"("local C = 0, x = 0; if (!C) if (C) x = 1;;; else return 5; return 6")"),
           "expression expected"},
          {COMPILE_ERR(R"("if (1) if (0) x = 1 else x = 2 else x = 3;")"), refused},
          {COMPILE_ERR(R"("local x = 1; x++ else x--;")"), refused},
          {COMPILE_ERR(R"("while (0) x = 1 else x = 2;")"), refused},
          {COMPILE_ERR(R"("if (0) x = 1 catch (e) x = 2;")"), refused},
          {COMPILE_ERR(R"("try if (1) x = 1 catch (e) x = 2;")"), refused},
          {COMPILE_ERR(R"("switch (1) { case 1: x = 1 case 2: x = 2 }")"), refused},
      },
      Open);
}

// `__LINE__` and `__FILE__` are names like any other.
TEST(Compat, LineAndFileAreNames) {
  CheckTable(
      {
          {"local __LINE__ = 5; return __LINE__", "5"},
          {"function __FILE__(__LINE__) { return __LINE__ * 2; } return __FILE__(7)", "14"},
          {"local t = { __FILE__ = 6 }; return t.__FILE__ + t[\"__FILE__\"]", "12"},
          {"class K { __LINE__ = 8; } return K().__LINE__", "8"},
          {"return __LINE__", "ERROR: the index '__LINE__' does not exist"},
      },
      Open);
}

TEST(Compat, CommasArraysLocalFunctionsClassNames) {
  CheckTable(
      {
          // the comma operator wherever a value stands: the last part is the value
          {R"(local a, k; a = (k = 1, k + 2); return a + "," + k)", "3,1"},
          {"local f = @(x) (x, x + 1); return f(5)", "6"},
          {R"(local x = 0, n = 0; while (x++, x < 3) n++; return x + "," + n)", "3,2"},
          {"local s = 0; if (s = 5, s > 4) s++; return s", "6"},
          {"local q = 0; do q++; while (q, q < 4); return q", "4"},
          {"switch (1, 2) { case 2: return \"two\"; default: return \"other\"; }", "two"},
          {"function f() { return 1, 2 } return f()", "2"},
          {"try { throw 1, 2 } catch (e) { return e }", "2"},
          {"function g() { yield 1, 3 } foreach (v in g()) return v", "3"},
          {R"(local i = 0; local v = (i++, i++, i); return v + "," + i)", "2,2"},
          {"return (nosuch, 1)", "ERROR: the index 'nosuch' does not exist"},
          // lists with commas of their own keep them
          {R"(local a = 1, b = (2, 3); local t = {x = 1, y = (4, 5)}; return [a, (b, t.y), b].len() + "," + t.y)",
           "3,5"},
          {"local f = @(a, b) a * b; return f(2, 3)", "6"},
          {"local s = 0; for (local i = 0, j = 10; i < 3; i++, j--) s += j; return s", "27"},
          // array elements and call arguments need no comma between them
          {"local a = [1 2 \"x\" true]; return a.len() + \",\" + a[2] + \",\" + a[3]", "4,x,true"},
          {"local f = @(a, b, c) a + \",\" + b + \",\" + c; return f(1 2 3)", "1,2,3"},
          {"local f = @(a, b, c) a + \",\" + b + \",\" + c; return f(1, -2 \"s\")", "1,-2,s"},
          {"local t = {function m(a, b) { return a * b }}; return t.m(3 4)", "12"},
          {"local f = @(a, b) a - b; return f(5 -2)", "ERROR: wrong number of parameters"},
          {COMPILE_ERR("\"local f = @(a) a; f(1,)\""), "expression expected, found ')'"},
          {COMPILE_ERR("\"local f = @(a) a; f(1\""), "expression expected"},
          // a parameter list may end with a comma, but holds no empty parameter
          {"class K { v = 0; constructor(a,) { v = a } function m(b, c = 2,) { return v + b + c } } return K(1).m(3)",
           "6"},
          {"local t = {function m(a,) { return a }}; return t.m(4) + (@(x,) x)(5) + (@(x, y,) x * y)(2, 3)", "15"},
          {COMPILE_ERR(R"("function f(,) {}")"), "expected 'IDENTIFIER'"},
          {COMPILE_ERR(R"("function f(a,,) {}")"), "expected 'IDENTIFIER'"},
          {COMPILE_ERR(R"("function f(a, ...,) {}")"), "expected ')'"},
          {"return [1 2 3].len()", "3"},
          {"local a = [\n\"x\"\n\"y\"\n\"z\"\n]; return a.len() + a[2]", "3z"},
          {"return [1 -1].len()", "1"},
          {COMPILE_ERR(R"("local a = [1, 2;")"), "expression expected"},
          // `local function f` is `local f = function`: the body sees what f meant before
          {R"(function f(n) { return "global" } local function f(n) { return n ? "local" : f(1) } return f(0))",
           "global"},
          {"local h = 1; local function h() { return h } return h()", "1"},
          {R"(local function g(n) { return n ? "self" : g(1) } return g(0))", "ERROR: the index 'g' does not exist"},
          // the first name of `class A.B` is read like any other name
          {"local NS = {}; class NS.Inner { v = 7 } return NS.Inner().v", "7"},
          {"local NS = {Sub = {}}; local mk = function() { class NS.Sub.C { v = 8 } }; mk(); return NS.Sub.C().v", "8"},
          {"G <- {}; class G.H { v = 9 } return G.H().v", "9"},
          {"local T = {}; function T::f() {}", "ERROR: the index 'T' does not exist"},
          // a one-line if followed by another statement stays accepted
          {"local s = 0; if (1) { s = 2 } s++; return s", "3"},
      },
      Open);
}

TEST(Compat, ConstantsAndEnums) {
  CheckTable(
      {
          {"const X = -5; return X", "-5"},
          {COMPILE_ERR(R"("const X = true")"), "scalar expected : integer,float or string"},
          {COMPILE_ERR(R"("enum E { A = false }")"), "scalar expected : integer,float or string"},
          {COMPILE_ERR("\"const X = -(5)\""), "scalar expected : integer,float"},
          {COMPILE_ERR(R"("enum Z { A } local x = Z")"), "expected '.'"},
          {COMPILE_ERR(R"("enum Z { A } return Z[0]")"), "expected '.'"},
          {COMPILE_ERR(R"("enum Z { A } return Z.B")"), "invalid constant [Z.B]"},
          {COMPILE_ERR(R"("enum Z { A } class Z.A {}")"), "invalid class name"},
      },
      Open);
}

TEST(Compat, ComparisonsAndConversions) {
  CheckTable(
      {
          {"return null < 1", "true"},
          {"return 1 < null", "false"},
          {"return null < \"a\"", "true"},
          {"return {} > null", "true"},
          {"return null <=> 0", "-1"},
          {"local a = {}, b = {}; return (a < b) != (b < a)", "true"},
          {"local a = [], b = []; return (a <=> b) == -(b <=> a) && (a <=> a) == 0", "true"},
          {"local f = function(){}; return (f < f) == false", "true"},
          {"return 1 < \"a\"", "ERROR: comparison between '1' and 'a'"},
          {"return {} < []", "ERROR: comparison between 'table' and 'array'"},
          {R"(return "12abc".tointeger())", "12"},
          {R"(return "0x1F".tointeger())", "0"},
          {R"(return " -7".tointeger())", "-7"},
          {R"(return "2.5xyz".tofloat())", "2.5"},
          {R"(return "2.9".tointeger())", "2"},
          {R"(return "7e".tofloat())", "7"},
          // an exponent makes a float with or without a decimal point, as in source
          {R"(local f = "1e3".tofloat(); return typeof f + " " + f)", "float 1000"},
          {R"(return "1E+3".tofloat() + " " + "5e-2".tofloat() + " " + "-2.5e2".tofloat())", "1000 0.05 -250"},
          {R"(return " 1e3x".tointeger() + " " + "2E1".tointeger() + " " + "1e+".tointeger())", "1000 20 1"},
          {R"(return ".5".tofloat() + " " + "1.".tofloat() + " " + "0x1e3".tofloat())", "0.5 1 0"},
          {R"(return "99999999999".tointeger())", "2147483647"},
          {R"(return "-99999999999".tointeger())", "-2147483648"},
          {R"(return "abc".tointeger())", "ERROR: cannot convert the string"},
          {R"(return "".tofloat())", "ERROR: cannot convert the string"},
          {R"(return "5" - 1)", "ERROR: arith op - on between 'string' and 'integer'"},
          {R"(return "5" * 2)", "ERROR: arith op * on between 'string' and 'integer'"},
          {R"(return 2 / "5")", "ERROR: arith op / on between 'integer' and 'string'"},
          {R"(return "5" + 1)", "51"},
          {"return clone 1", "ERROR: cloning a integer"},
          {"return clone \"s\"", "ERROR: cloning a string"},
          {"local a = [1]; local b = clone a; b[0] = 2; return a[0]", "1"},
      },
      Open);
}

TEST(Compat, RootTableFallback) {
  CheckTable(
      {
          {"::y <- 7; local t = {function f() { return this.y }}; return t.f()", "7"},
          {"::y <- 7; local t = {function f() { return this[\"y\"] }}; return t.f()", "7"},
          {"::y <- 1; local t = {function f() { this.y = 5 }}; t.f(); return ::y + \",\" + (\"y\" in t)", "5,false"},
          {"local t = {function f() { this.nope = 5 }}; t.f()", "ERROR: the index 'nope' does not exist"},
          {"class C { function f() { return this.y } } ::y <- 3; return C().f()", "3"},
          {"local t = {}; return t.y", "ERROR: the index 'y' does not exist"},
      },
      Open);
}

TEST(Compat, Closures) {
  CheckTable(
      {
          {"local fs = []; foreach (k, v in [1, 2, 3]) fs.append(function() { return k + \":\" + v });"
           " return fs[0]() + \" \" + fs[2]()",
           "2:3 2:3"},
          {"local fs = []; foreach (v in [1, 2]) { local w = v; fs.append(function() { return w }) }"
           " return fs[0]() + fs[1]()",
           "3"},
          {"local fs = []; for (local i = 0; i < 2; i++) fs.append(function() { return i }); return fs[0]()", "2"},
      },
      Open);
}

TEST(Compat, WeakReferences) {
  CheckTable(
      {
          {"local o = {}; local t = {w = o.weakref()}; return t.w == o", "true"},
          {"local o = {}; local t = {w = o.weakref()}; o = null; return t.w == null", "true"},
          {"local o = {}; local a = [o.weakref()]; return a[0] == o", "true"},
          {"local o = {}; local a = [o.weakref()]; o = null; return a[0]", "null"},
          {"local o = {}; local t = {w = o.weakref()}; return t.rawget(\"w\") == o", "true"},
          {"local o = {}; local a = [o.weakref()]; foreach (v in a) return v == o", "true"},
          {"local o = {}; local t = {w = o.weakref()}; foreach (k, v in t) return typeof v", "table"},
          {"class C { m = null } local o = []; local c = C(); c.m = o.weakref(); return c.m == o", "true"},
          {"local o = {}; local w = o.weakref(); return typeof w + \" \" + (w.ref() == o)", "weakref true"},
          {"class C { m = null; function get() { return m } } local o = {}; local c = C(); c.m = o.weakref();"
           " return c.get() == o",
           "true"},
          {"local f = function() { return 7 }; local t = {g = f.weakref()}; return t.g()", "7"},
          {"local o = []; ::gw <- o.weakref(); return gw == o", "true"},
      },
      Open);
}

// Three weak references in an array, the middle one to an instance already gone.
#define WEAK_REGISTRY                                                               \
  "class C { k = 0; constructor(n) { k = n } } local a = C(1), b = C(2), d = C(3);" \
  " local reg = [a.weakref(), d.weakref(), b.weakref()]; d = null;"                 \
  " local types = function(arr) { local s = \"\"; foreach (x in arr) s += typeof x + \" \"; return s };"

// Array functions hand out and compare an element as reading it gives it:
// a live weak reference as its object, a dead one as null.
TEST(Compat, WeakReferencesThroughArrayFunctions) {
  CheckTable(
      {
          {WEAK_REGISTRY "local live = reg.filter(@(i, o) o != null); return live.len() + \" \" + (live[1] == b)",
           "2 true"},
          {WEAK_REGISTRY "return types(reg.map(@(o) o))", "instance null instance "},
          {WEAK_REGISTRY "local r = []; reg.map(@(o) r.append(o)); return types(r)", "instance null instance "},
          {WEAK_REGISTRY "reg.apply(@(o) o == null ? 0 : o.k); return reg[0] + \",\" + reg[1] + \",\" + reg[2]",
           "1,0,2"},
          {WEAK_REGISTRY "return reg.reduce(@(acc, o) (typeof acc == \"string\" ? acc : typeof acc) + typeof o)",
           "instancenullinstance"},
          {WEAK_REGISTRY "return reg.find(b) + \",\" + reg.find(null) + \",\" + reg.find(d)", "2,1,1"},
          {WEAK_REGISTRY "return types(reg.slice(0, 2)) + (reg.top() == b) + \" \" + reg.pop().k",
           "instance null true 2"},
          {WEAK_REGISTRY "return typeof reg.remove(0) + \" \" + typeof reg.remove(0) + \" \" + reg.len()",
           "instance null 1"},
          {WEAK_REGISTRY "local s = \"\"; foreach (i, o in reg) s += i + \":\" + typeof o + \" \"; return s",
           "0:instance 1:null 2:instance "},
          // the comparator sees objects; the array still holds weak references afterwards
          {WEAK_REGISTRY "local r = [b.weakref(), a.weakref()], seen = \"\";"
                         " r.sort(function(x, y) { seen = typeof x; return x.k - y.k });"
                         " local first = r[0].k; a = null; return seen + \" \" + first + \" \" + r[0]",
           "instance 1 null"},
          {WEAK_REGISTRY "local r = [b.weakref(), a.weakref()]; r.sort(); return r.find(a) != null", "true"},
      },
      Open);
}

TEST(Compat, TablesClassesContainers) {
  CheckTable(
      {
          // delegation
          {"local d = {x = 1}; local t = {}.setdelegate(d); t.x = 5; return d.x + \",\" + t.rawin(\"x\")", "5,false"},
          {"local n = 0; local d = {function _newslot(k, v) { n++ }}; local t = {a = 1}.setdelegate(d);"
           " t.a <- 2; t.b <- 3; return n + \",\" + t.a + \",\" + (\"b\" in t)",
           "1,2,false"},
          {"local t = {}.setdelegate({function _get(k) { return \"got\" }}); return t.len() + \",\" + t.zz", "0,got"},
          {"local t = {}.setdelegate({a = 1}); return (\"a\" in t) + \",\" + t.a", "false,1"},
          {"local t = {}.setdelegate({function _get(k) { return 1 }}); return \"q\" in t", "false"},
          // a value without slots holds no key
          {"local r = \"\"; foreach (v in [null, 0, 1.5, false, print, @() 1, newthread(print)]) r += \"x\" in v;"
           " return r",
           "falsefalsefalsefalsefalsefalsefalse"},
          {"return (0 in [5]) + \",\" + (\"len\" in [5]) + \",\" + (1 in \"ab\") + \",\" + (\"k\" in {k = 1})",
           "true,false,true,true"},
          // classes
          {"class C { x = 1 } C.x = 2", "ERROR: trying to set 'class'"},
          {"class C { x = 1; function f() { return 1 } } C(); C.f <- function() { return 2 };"
           " C.g <- function() { return 3 }; return C().f() + C().g()",
           "5"},
          {"class C { x = 1 } C(); C.y <- 3", "ERROR: trying to modify a class that has already been instantiated"},
          // an instance locks every class it extends, and for fields already there too
          {"class A { x = 1 } class B extends A {} B(); A.y <- 2",
           "ERROR: trying to modify a class that has already been instantiated"},
          {"class A { x = 1 } class B extends A {} class C extends B {} C(); A.x <- 2",
           "ERROR: trying to modify a class that has already been instantiated"},
          {"class A { x = 1 } class B extends A {} B(); A.f <- @() 7; return A().f()", "7"},
          // a plain value over a method read before makes a field: reads see the field from then on
          {"class C { function f() { return 1 } } local r = typeof C.f; C.f <- 5; local c = C(); c.f = 6;"
           " return r + \",\" + C.f + \",\" + c.f",
           "function,5,6"},
          {"class C { x = 1 } C(); C.newmember(\"s\", 5, null, true); return C.s", "5"},
          {"class C { x = 1 } C(); C.rawset(\"z\", 1); return \"z\" in C", "false"},
          {"class C { x = 1 } C.rawset(\"z\", 1); return C.z", "1"},
          {"class C { x = 1 } C(); return C.rawset(\"x\", 4) + \",\" + C().x", "null,4"},
          // a method or constructor set with rawset is one set with `<-`: it has `base`, and runs
          {"class A { function m(a) { return a } } class B extends A {}"
           " B.rawset(\"m\", function(a) { return base.m(a) * 2 }); return B().m(3)",
           "6"},
          {"class A { f = 0; constructor(a) { f = a } } class C extends A { g = 0 }"
           " C.rawset(\"constructor\", function(a) { base.constructor(a + 1); g = a }); local c = C(2);"
           " return c.f + \",\" + c.g",
           "3,2"},
          {"class E { v = 0; constructor(x) { v = x } } E.rawset(\"constructor\", function(x) { v = x * 10 });"
           " return E(4).v",
           "40"},
          {"local seen = []; class C { function _newmember(k, v, a, s) { seen.append(k) } }"
           " C.newmember(\"a\", 1); C.rawnewmember(\"b\", 2); return seen.len() + \",\" + (\"a\" in C) + \",\" + C.b",
           "1,false,2"},
          {"class C { x = 1 } C.rawnewmember(\"s\", 9, null, true); return C.s", "9"},
          {"class C {} C.rawnewmember(null, 1)", "ERROR: null key"},
          {"local log = \"\"; class C { function _newslot(k, v) { log += k } } local c = C(); c.q <- 1; return log",
           "q"},
          {"class C { function _add(o) { return 1 } } return (\"_add\" in C()) + \",\" + (\"_add\" in C)",
           "false,false"},
          {"class C { function _tostring() { return 5 } } return C().tostring().slice(0, 13)", "(instance : 0"},
          {"class C { x = 1 } foreach (k, v in C()) {}", "ERROR: _nexti failed"},
          {"class C { function _tostring() { throw \"bad\" } } return C().tostring()", "ERROR: bad"},
          // containers return null
          {"return [1].append(2)", "null"},
          {"return [1].insert(0, 2)", "null"},
          {"return [1].extend([2])", "null"},
          {"return [2, 1].sort()", "null"},
          {"return [1, 2].reverse()", "null"},
          {"return {}.rawset(\"a\", 1)", "null"},
          {"return [1].push(2)", "null"},
          {"local a = [3, 1, 2]; a.sort(); a.reverse(); a.append(0); return a.len() + \":\" + a[0] + a[3]", "4:30"},
      },
      Open);
}

// A walk of a table (foreach, sq_next, clone, the writers) visits its slots in 3.0.3's order: the
// order follows its string hash, where keys land, and how tables grow and shrink.
#define KEYS "local function keys(t) { local s = \"\"; foreach (k, v in t) s += k + \" \"; return s } "
TEST(Compat, TableWalkOrder) {
  CheckTable(
      {
          {KEYS "return keys({volume = 1, music = 2})", "music volume "},
          {KEYS "return keys({hp = 1, mp = 2, str = 3, dex = 4})", "hp mp dex str "},
          // integers in turn: two share a main position; then one chain of the same main position
          {KEYS "local t = {}; foreach (i in [17, 3, 64, 5, 1000, -1, 2, 33]) t[i] <- i; return keys(t)",
           "64 17 2 3 5 1000 33 -1 "},
          {KEYS "local t = {}; foreach (i in [0, 4, 8, 12, 16, 1, 5]) t[i] <- i; return keys(t)", "0 1 16 12 5 4 8 "},
          {KEYS "local t = {}; foreach (f in [1.5, 2.0, -0.5, 0.25, 1e6, 3.75, -2.5]) t[f] <- 1; return keys(t)",
           "-0.5 1.5 2 3.75 1e+06 -2.5 0.25 "},
          {KEYS "local t = {}; t[1.5] <- 1; t[1] <- 2; t[2] <- 3; t[true] <- 4; t[false] <- 5; t.s <- 6; t[0] <- 7;"
                " return keys(t)",
           "false true 2 0 s 1 1.5 "},
          // grown one slot at a time, past 4 and 8 nodes
          {KEYS "local t = {}; for (local i = 0; i < 7; i++) t[\"k\" + i] <- i; return keys(t)",
           "k6 k1 k0 k3 k2 k5 k4 "},
          {KEYS "local t = {}; for (local i = 0; i < 13; i++) t[\"k\" + i] <- i; return keys(t)",
           "k11 k10 k1 k0 k3 k2 k5 k4 k7 k6 k9 k8 k12 "},
          // deletes shrink it; a cleared node keeps its place in its chain
          {KEYS "local t = {}; for (local i = 0; i < 100; i++) t[\"k\" + i] <- i;"
                " for (local i = 99; i >= 8; i--) delete t[\"k\" + i]; return keys(t)",
           "k1 k0 k3 k2 k5 k4 k7 k6 "},
          {KEYS "local d = {a = 1, b = 2, c = 3, d = 4, e = 5, f = 6}; delete d.c; local r = keys(d);"
                " d.c <- 3; return r + \"| \" + keys(d)",
           "a b e d f | a c b e d f "},
          {KEYS
           "local t = {}; for (local i = 0; i < 30; i++) t[i * 7] <- i; for (local i = 0; i < 25; i++) delete t[i * 7];"
           " return keys(t)",
           "196 182 203 189 175 "},
          // a clone is the slots inserted again in order; clear halves the nodes
          {KEYS "local t = {}; for (local i = 0; i < 20; i++) t[\"n\" + i] <- i; for (local i = 0; i < 15; i++)"
                " delete t[\"n\" + i]; local c = clone t; t.clear(); t.q <- 1; t.r <- 2; t.s <- 3;"
                " return keys(c) + \"| \" + keys(t)",
           "n17 n16 n19 n18 n15 | q s r "},
          // a cleared node still linked is no free node for the table, but its clone (every key back
          // in its main position) takes it for the next key that collides
          {KEYS "local u = {}; foreach (i in [1, 5, 2]) u[i] <- i; delete u[5]; local d = clone u; u[9] <- 9;"
                " d[9] <- 9; return keys(u) + \"| \" + keys(d)",
           "9 2 1 | 1 2 9 "},
          // a derived class's members start as a clone of its base's
          {KEYS
           "class B { a = 1; b = 2; function f() {} } class D extends B { c = 3; d = 4; function g() {} static s = 5 }"
           " return keys(D)",
           "a c b s d g f "},
      },
      Open);
}
#undef KEYS

// A table literal, a class body and an attribute block take one parser's forms: a function member,
// `constructor(...)`, `[expr] = v`, `"text": v` (not in a class body), commas between them optional.
// An attribute block's table is sized by its slot count, as a literal is, and walks as one does.
#define KEYS "local function keys(t) { local s = \"\"; foreach (k, v in t) s += k + \" \"; return s } "
#define NINE "min0 = 0, z1 = 1, x2 = 2, h3 = 3, def4 = 4, beta5 = 5, flags6 = 6, speed7 = 7, tag8 = 8"
TEST(Compat, MemberForms) {
  CheckTable(
      {
          {"local t = {constructor(a) { return a + 1 } function f() { return 2 }}; return t.constructor(1) + t.f()",
           "4"},
          {"class T { </ function f() { return 3 } constructor() { return 4 } /> x = 1 }"
           " local a = T.getattributes(\"x\"); return a.f() + a.constructor()",
           "7"},
          {"class T { </ a = 1 b = 2 \"c\": 3, [\"d\"] = 4 /> x = 1 } local a = T.getattributes(\"x\");"
           " return a.a + a.b + a.c + a.d",
           "10"},
          {COMPILE_ERR(R"("class T { \"a\": 1 }")"), "expected 'IDENTIFIER'"},
          {COMPILE_ERR(R"("local t = { \"a\" = 1 }")"), "expected ':'"},
          {KEYS "class T </ " NINE " /> { </ " NINE " /> x = 1 } local c = keys(T.getattributes(null));"
                " return c + \"| \" + keys(T.getattributes(\"x\")) + \"| \" + keys({" NINE "})",
           "beta5 tag8 speed7 z1 x2 flags6 def4 h3 min0 | beta5 tag8 speed7 z1 x2 flags6 def4 h3 min0 | "
           "beta5 tag8 speed7 z1 x2 flags6 def4 h3 min0 "},
      },
      Open);
}
#undef NINE
#undef KEYS

// What getstackinfos(level).locals holds: a closure's outer values, then the live locals in the
// order of the function's list (a scope's locals join it as the scope closes, the latest declared
// first, `this` last), so where two share a name the one listed last is seen. A foreach without a
// key lists its hidden key as @INDEX@; no other hidden slot is listed.
#define SORTED "local n = []; foreach (x, _ in l) n.append(x); n.sort(); return n.reduce(@(a, b) a + \" \" + b)"
TEST(Compat, LocalsAFrameLists) {
  CheckTable(
      {
          {"function f(a) { return getstackinfos(1).locals } local s = \"\"; foreach (k, v in f(1)) s += k + \" \";"
           " return s",
           "a this "},
          {"function f(x) { local y = 1; { local x = \"inner\"; return getstackinfos(1).locals.x } }"
           " return f(\"param\")",
           "param"},
          {"local x = \"outer\"; local f = function() { local y = x; local x = \"own\";"
           " return getstackinfos(1).locals.x }; return f()",
           "own"},
          {"function f() { foreach (v in [7, 8]) if (v == 8) return getstackinfos(1).locals[\"@INDEX@\"] } return f()",
           "1"},
          {"function f() { foreach (v in [7]) { local l = getstackinfos(1).locals; " SORTED " } } return f()",
           "@INDEX@ this v"},
          {"function f(s) { switch (s) { case 1: foreach (k, v in [7]) { local l = getstackinfos(1).locals; " SORTED
           " } } } return f(1)",
           "k s this v"},
          // a block's locals end with its last instruction: not listed at a metamethod's call
          // right after the block
          {"class K { function _add(o) { local l = getstackinfos(2).locals; " SORTED " } }"
           " function f(a, b) { try { throw 1 } catch (e) { local z = 2 } return a + b } return f(K(), K())",
           "a b this"},
      },
      Open);
}
#undef SORTED

// Long keys that share their start share a main position too (the placement hash reads a
// prefix): lookups, deletes and clones stay right with hundreds of them in one chain beside short
// keys that push them from node to node.
TEST(Compat, TableLongKeysSharingTheirStart) {
  CheckTable(
      {
          {"local stem = \"\"; for (local i = 0; i < 8; i++) stem += \"abcdefghij\"; local t = {};"
           " local bad = 0; for (local i = 0; i < 300; i++) { t[stem + i] <- i; t[\"s\" + i] <- -i;"
           "   for (local j = 0; j <= i; j++) if (t[stem + j] != j) bad++; }"
           " for (local i = 0; i < 300; i += 3) delete t[stem + i];"
           " local c = clone t;"
           " foreach (u in [t, c]) for (local i = 0; i < 300; i++) { local k = stem + i;"
           "   if ((k in u) != (i % 3 != 0) || (i % 3 && u[k] != i) || u[\"s\" + i] != -i) bad++; }"
           " local n = 0; foreach (k, v in t) n++;"
           " return bad + \",\" + n + \",\" + t.len() + \",\" + c.len()",
           "0,500,500,500"},
      },
      Open);
}

TEST(Compat, ErrorTexts) {
  CheckTable(
      {
          {"return 1 < \"a\"", "ERROR: comparison between '1' and 'a'"},
          {"return 1.5 < \"a\"", "ERROR: comparison between '1.5' and 'a'"},
          {"local t = {}; return t[{}]", "ERROR: the index 'table' does not exist"},
          {"local t = {}; return t[3]", "ERROR: the index '3' does not exist"},
          {"local t = {}; return t.rawget(\"q\")", "ERROR: the index doesn't exist"},
          {"local s = \"abc\"; s.x = 1", "ERROR: trying to set 'string'"},
          {"return [1].remove(3)", "ERROR: idx out of range"},
          {"return [1, 2].slice(1, 0)", "ERROR: wrong indexes"},
          {"return [1, 2][5]", "ERROR: the index '5' does not exist"},
          {"resume 1", "ERROR: trying to resume a 'integer',only genenerator can be resumed"},
          {"return newthread(function() {}).wakeup()", "ERROR: cannot wakeup a idle thread"},
          {"class C {} return C() instanceof {}", "ERROR: cannot apply instanceof between a table and a instance"},
          {"class C {} return clone C", "ERROR: cloning a class"},
          {"return 5 % 0", "ERROR: modulo by zero"},
          {"return 5 / 0", "ERROR: division by zero"},
          {"local a = [1, 2]; return a.slice(0, 5)", "ERROR: slice out of range"},
          {"local x = 1; local y = (x += 2); return x + \",\" + y", "3,3"},
          {COMPILE_ERR(R"("local x = ;")"), "expression expected"},
          {COMPILE_ERR(R"("local a = ...;")"), "expression expected"},
          {COMPILE_ERR(R"("local c = 'ab';")"), "constant too long"},
          {COMPILE_ERR(R"("local c = '';")"), "empty constant"},
          {COMPILE_ERR(R"("local c = 0x123456789;")"), "too many digits for an Hex number"},
          {COMPILE_ERR(R"("1 = 2;")"), "can't assign expression"},
          {COMPILE_ERR(R"("class 1 {}")"), "invalid class name"},
          {COMPILE_ERR(R"("enum E { A = {} }")"), "scalar expected : integer,float or string"},
          {COMPILE_ERR(R"("local a = 1; delete a;")"), "cannot delete an (outer) local"},
          {COMPILE_ERR(R"("switch (1) { default: break; case 1: break; }")"), "expected '}'"},
          // input ending inside a body: a statement or member name is what is missing
          {COMPILE_ERR(R"("function f() { return 1;")"), "expression expected"},
          {COMPILE_ERR(R"("while (1) { local x = 1")"), "expression expected"},
          {COMPILE_ERR(R"("switch (1) { case 1: local x = 1")"), "expression expected"},
          {COMPILE_ERR(R"("switch (1) { default: local x = 1")"), "expression expected"},
          {COMPILE_ERR(R"("class C { x = 1")"), "expected 'IDENTIFIER'"},
          {COMPILE_ERR(R"("local t = { x = 1")"), "expected 'IDENTIFIER'"},
          // a stray printable character is a token the parser rejects where it stands
          {COMPILE_ERR(R"("local a = 1 $ 2;")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local a = 1 ` 2;")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local a = 1 \\ 2;")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local a = $;")"), "expression expected"},
          {COMPILE_ERR(R"("local t = {}; t.$ <- 1;")"), "expected 'IDENTIFIER'"},
          // a control character stops the lexer; any other byte is a token the parser rejects
          {COMPILE_ERR(R"("local a = 1 \x01 2;")"), "unexpected character(control)"},
          {COMPILE_ERR(R"("local a = \x7f;")"), "unexpected character(control)"},
          {COMPILE_ERR(R"("local a = \xff;")"), "expression expected"},
          {COMPILE_ERR(R"("local a = 1 \x80;")"), "end of statement expected (; or lf)"},
          {COMPILE_ERR(R"("local a = \"\x01\"; return a")"), "compiled"},
          // only `/>` closes attributes: a `>` leaves a comparison, and an `=` after it needs a name before it
          {COMPILE_ERR(R"("class A </ a = 1 > b = 2 /> {}")"), "expected 'IDENTIFIER'"},
          {COMPILE_ERR(R"("class A { </ a = 1 > x = 1 /> x = 1 }")"), "expected 'IDENTIFIER'"},
          {"local x; class A { </ a = x = 3, b = 1 > 0 /> m = 1 } local t = A.getattributes(\"m\");"
           " return x + \",\" + t.a + \",\" + t.b",
           "3,3,true"},
      },
      Open);
}

TEST(Compat, RunTimeBehaviour) {
  CheckTable(
      {
          // metamethods come from the object's own delegate only
          {"local mm = {function _add(o) { return \"mm\" }}; local mid = {}.setdelegate(mm); return mid + 1", "mm"},
          {"local mm = {function _add(o) { return \"mm\" }}; local obj = {}.setdelegate({}.setdelegate(mm));"
           " return obj + 1",
           "ERROR: arith op + on between 'table' and 'integer'"},
          {"local mm = {function _tostring() { return \"MM\" }}; local mid = {}.setdelegate(mm);"
           " return mid.tostring() + {}.setdelegate(mid).tostring().slice(0, 7)",
           "MM(table "},
          {"local mm = {function _unm() { return 1 }}; return -{}.setdelegate({}.setdelegate(mm))",
           "ERROR: attempt to negate a table"},
          // a read or write that missed the whole chain still finds _get/_set along it
          {"local mm = {function _get(k) { return k + \"!\" }}; return {}.setdelegate({}.setdelegate(mm)).x", "x!"},
          {"local log = []; local mm = {function _set(k, v) { log.append(k) }};"
           " local t = {}.setdelegate({}.setdelegate(mm)); t.y = 1; return log[0]",
           "y"},
          // the error handler hears of errors in f.call/f.acall even when a try catches them, and
          // again from each call through which they leave uncaught
          {"local log = []; seterrorhandler(function(e) { log.append(e) }); local f = function() { throw \"x\" };"
           " try { f.call(this) } catch (e) {} try { f.acall([this]) } catch (e) {}"
           " try { f.pcall(this) } catch (e) {} try { f.pacall([this]) } catch (e) {} try { f() } catch (e) {}"
           " local g = function() { f.call(this) }; try { g.call(this) } catch (e) {}"
           " return log.len()",
           "4"},
          {"local t = newthread(function() { suspend(1, 2) }); return t.call()", "2"},
          // sort keeps what the comparator appends after the sorted elements
          {"local a = [3, 1, 2]; a.sort(function(x, y) { if (a.len() < 9) { a.append(0); a.append(0) }"
           " return x <=> y }); return a.len() + \":\" + a[0] + a[1] + a[2]",
           "9:123"},
          {"local a = [3, 1, 2]; a.sort(function(x, y) { if (a.len()) a.pop(); return x <=> y }); return a.len()",
           "ERROR: array resized during sort"},
          {"local o = {}; local w = o.weakref(); local ww = w.weakref();"
           " return (ww == w) + \",\" + typeof ww + \",\" + (ww.ref() == w) + \",\" + (w.weakref() == w)",
           "false,weakref,true,false"},
          {"local o = {}; local w = o.weakref(); local ww = w.weakref(); w = null; return ww.ref()", "null"},
          // a bound environment is `this` whatever the call passes, null once freed
          {"local env = {a = 1}; local f = function() { return a }.bindenv(env); return f.call({a = 2})", "1"},
          {"local env = {}; local f = function() { return this }.bindenv(env); env = null;"
           " return f() + \",\" + f.call({})",
           "null,null"},
          {"class C { function _cmp(o) { return 1.0 } } return C() < C()", "ERROR: _cmp must return an integer"},
          {"class C { function _cmp(o) { return \"1\" } } return C() < C()", "ERROR: _cmp must return an integer"},
          {"class C { function _cmp(o) { return -1 } } return C() < C()", "true"},
          {"class B { function _inherited(a) { throw \"no\" } } class D extends B { x = 5 } return D().x", "5"},
          {"return resurrectunreachable()", "null"},
          {"local t = {}; t.me <- t; t = null; local r = resurrectunreachable(); local again = resurrectunreachable();"
           " return r.len() + \",\" + (r[0].me == r[0]) + \",\" + again",
           "1,true,null"},
          {"local t = \"\".slice.getinfos().typecheck; return t.len() + \":\" + t[0] + \",\" + t[1] + \",\" + t[2]",
           "3:16,6,6"},
          {"return print.getinfos().typecheck", "null"},
          // a metamethod that recurses until the native stack runs out fails cleanly
          {"class M { function _get(k) { return nosuch } } try { return M().q } catch (e) { return \"caught\" }",
           "caught"},
          {"return [1, 2].resize(5)", "null"},
          {"local a = [1]; a.resize(3, 7); return a.len() + \",\" + a[2]", "3,7"},
      },
      Open);
}

TEST(Compat, RunTimeErrorTexts) {
  CheckTable(
      {
          {"class It { function _nexti(i) { return i == null ? \"k\" : null } } foreach (k, v in It()) {}",
           "ERROR: _nexti returned an invalid idx"},
          // _get failing on what _nexti returned counts as the same fault
          {"class It { function _nexti(i) { return i == null ? \"k\" : null }"
           " function _get(k) { throw \"not \" + k } } foreach (k, v in It()) {}",
           "ERROR: _nexti returned an invalid idx"},
          {"class It { function _nexti(i) { return i == null ? 0 : null } function _get(k) { return k + 5 } }"
           " local s = \"\"; foreach (k, v in It()) s += k + \":\" + v; return s",
           "0:5"},
          {"local a = {}; local b = {}.setdelegate(a); a.setdelegate(b)", "ERROR: delagate cycle"},
          {"local f = function() {}; f.acall([])", "ERROR: wrong number of parameters"},
          {"local f = function() {}; f.call()", "ERROR: wrong number of parameters"},
      },
      Open);
}

TEST(Compat, SuspendInsideGenerators) {
  CheckTable(
      {
          // a thread suspends from its generator, directly or through a call, and wakes up there
          {"local t = newthread(function() { local g = (function() { local v = suspend(\"x\"); yield v })();"
           " return resume g }); return t.call() + \",\" + t.wakeup(\"w\")",
           "x,w"},
          {"function ask(q) { return suspend(q) } local t = newthread(function() {"
           " local g = (function() { yield ask(1) + ask(2) })(); return resume g });"
           " local r = t.call(); r += \",\" + t.wakeup(10); r += \",\" + t.wakeup(20); return r + \",\" + "
           "t.getstatus()",
           "1,2,30,idle"},
          {"local t = newthread(function() { local s = \"\"; foreach (v in (function() { yield suspend(1); yield "
           "suspend(2) })()) s += v; return s }); local r = \"\" + t.call(); r += t.wakeup(\"a\"); return r + "
           "t.wakeup(\"b\")",
           "12ab"},
          // the generator stays running meanwhile, its handlers in place
          {"local t = newthread(function() { ::g <- (function() { try { suspend(0); throw \"e\" } catch (e) { yield "
           "\"caught \" + e } })(); return resume ::g }); t.call(); local s = ::g.getstatus() + \" \" + t.getstatus();"
           " try { resume ::g } catch (e) { s += \" \" + e } return s + \" \" + t.wakeup()",
           "running suspended resuming active generator caught e"},
          // a thread freed while suspended there leaves the generator dead
          {"local t = newthread(function() { ::g <- (function() { suspend(0); yield 1 })(); resume ::g }); t.call();"
           " t = null; local s = ::g.getstatus(); try { resume ::g } catch (e) { s += \" \" + e } return s",
           "dead resuming dead generator"},
          // native calls and metamethods still cannot be suspended through
          {"return newthread(function() { return [1].map(@(x) suspend(x)) }).call()",
           "ERROR: cannot suspend through native calls/metamethods"},
          {"class M { function _get(k) { return ::suspend(k) } } return newthread(function() { return M().q }).call()",
           "ERROR: cannot suspend through native calls/metamethods"},
          {"return newthread(function() { return suspend.call(this, 1) }).call()",
           "ERROR: cannot suspend through native calls/metamethods"},
      },
      Open);
}

TEST(Compat, SuspendedGeneratorHoldsThisWeakly) {
  CheckTable(
      {
          {"class C { function walk() { yield this; yield this } } local c = C(), w = c.walk();"
           " local a = typeof resume w; c = null; return a + \",\" + resume w",
           "instance,null"},
          // one that has not run yet holds it strongly: a temporary's walk runs
          {"class C { function walk() { yield this } } local c = C(), w = c.walk(); c = null; return typeof resume w",
           "instance"},
          {"class T { items = null; constructor(l) { items = l } function walk() { foreach (x in items) {"
           " if (typeof x == \"array\") { foreach (y in T(x).walk()) yield y } else yield x } } }"
           " local s = \"\"; foreach (v in T([1, [2, [3]], 4]).walk()) s += v; return s",
           "1234"},
          {"class C { function walk() { yield this; yield this } } local c = C(), w = c.walk(); resume w;"
           " return resume w == c",
           "true"},
          // a generator kept in the object it walks does not keep it alive
          {"class C { g = null; function walk() { while (true) yield 1 } } local c = C(); c.g = c.walk(); resume c.g;"
           " local w = c.weakref(); c = null; return w.ref()",
           "null"},
          // a running generator holds it strongly
          {"class C { function walk() { ::hold = null; yield typeof this } } ::hold <- C(); local w = ::hold.walk();"
           " return resume w",
           "instance"},
          {"local t = {x = 5, function gen() { yield x; yield x + 1 }}; local g = t.gen(); return resume g + resume g",
           "11"},
          {"local g = (function() { yield this; yield this }).call(7); return resume g + resume g", "14"},
          {"class C { x = 3; function walk() { yield x; yield x } } local c = C(), w = c.walk(); resume w; c = null;"
           " return resume w",
           "ERROR: the index 'x' does not exist"},
      },
      Open);
}

// Each call ('c') and return ('r') event the debug hook hears while `code`
// runs, with the function's name.
#define HOOK_EVENTS(code)                                                                                \
  "local ev = []; local hook = function(t, src, line, fn) { if (t != 'l') ev.append(t.tochar() + fn) };" \
  " setdebughook(hook); " code "; setdebughook(null); return ev.reduce(@(a, b) a + \" \" + b)"

TEST(Compat, DebugHookCallsAndReturns) {
  CheckTable(
      {
          {HOOK_EVENTS("function f() { return 1 } f()"), "cf rf"},
          {HOOK_EVENTS("function w(n) { while (n > 0) n--; } w(3)"), "cw rw"},
          // a tail call's frame also returns for the caller it replaced
          {HOOK_EVENTS("function g() { return 1 } function f() { return g() } f()"), "cf cg rg rg"},
          // the top-level function makes no tail call: it returns for itself
          {HOOK_EVENTS("compilestring(\"function g() { return 1 } return g()\")()"), "cmain cg rg rmain"},
          {HOOK_EVENTS("compilestring(\"function g() { return 1 } function f() { return g() } return f()\")()"),
           "cmain cf cg rg rg rmain"},
          {HOOK_EVENTS("function d(n) { if (n == 0) return 0; return d(n - 1) } d(2)"), "cd cd cd rd rd rd"},
          // an error leaving a function is its return
          {HOOK_EVENTS("function h() { throw 1 } function k() { h() } try { k() } catch (e) {}"), "ck ch rh rk"},
          {HOOK_EVENTS("function m() { [].pop() } try { m() } catch (e) {}"), "cm rm"},
          {HOOK_EVENTS("function h() { throw 1 } function k() { return h() } try { k() } catch (e) {}"), "ck ch rh rh"},
          // making a generator is a call that returns at once; each resume is
          // a call, each yield a return
          {HOOK_EVENTS("function gen() { yield 1; yield 2 } local g = gen(); resume g; resume g; resume g"),
           "cgen rgen cgen rgen cgen rgen cgen rgen"},
          {HOOK_EVENTS("function gen() { yield 1 } local g = gen()"), "cgen rgen"},
          {HOOK_EVENTS("function gen() { yield 1 } foreach (v in gen()) {}"), "cgen rgen cgen rgen cgen rgen"},
          {HOOK_EVENTS("function gen() { yield 1; throw 2 } try { foreach (v in gen()) {} } catch (e) {}"),
           "cgen rgen cgen rgen cgen rgen"},
          {HOOK_EVENTS("function gen() { yield 1 } function f() { return gen() } local g = f(); resume g"),
           "cf cgen rgen rf cgen rgen"},
          {HOOK_EVENTS("local g = (function() { yield 1 }).call(null); resume g"), "cnull rnull cnull rnull"},
          // a generator's tail call: the callee returns for the generator too
          {HOOK_EVENTS("function f() { return 1 } function gen() { yield 1; return f() } local g = gen(); resume g;"
                       " resume g"),
           "cgen rgen cgen rgen cgen cf rf rf"},
          {HOOK_EVENTS("function f() { return 1 } function gen() { yield 1; return f() } foreach (v in gen()) {}"),
           "cgen rgen cgen rgen cgen cf rf rf"},
          {HOOK_EVENTS("function h() { throw 1 } function gen() { yield 0; return h() } local g = gen(); resume g;"
                       " try { resume g } catch (e) {}"),
           "cgen rgen cgen rgen cgen ch rh rh"},
          // making and first resuming are at the body's first line; making runs no line
          {"local ev = []; local hook = function(t, src, line, fn) { if (fn == \"gen\") ev.append(t.tochar() + line) };"
           " setdebughook(hook); enabledebuginfo(true);"
           " compilestring(\"\\n\\nfunction gen() { yield 1 }\\nlocal g = gen();\\nresume g;\\n\")();"
           " enabledebuginfo(false); setdebughook(null); return ev.reduce(@(a, b) a + \" \" + b)",
           "c3 r3 c3 l3 r3"},
          // frames already running when the hook is set only return
          {"local ev = []; local hook = function(t, src, line, fn) { if (t != 'l') ev.append(t.tochar() + fn) };"
           " function s() { setdebughook(hook); return 1 } s(); setdebughook(null); return ev.reduce(@(a, b) a + b)",
           "rs"},
      },
      Open);
}

// What a debug hook hears of `code`, compiled with or without debug
// information: each event's kind and line.
// With `call`, the code runs unheard and the hook hears a call of the root
// table's function of that name.
std::string HookLines(const std::string& code, bool debuginfo, const char* call = nullptr) {
  static std::string events;
  events.clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_enabledebuginfo(v, debuginfo);
  if (SQ_FAILED(sq_compilebuffer(v, code.data(), (SQInteger)code.size(), "t", SQFalse))) {
    sq_close(v);
    return "COMPILE ERROR";
  }
  if (call) {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) events += "ERROR ";
    sq_pop(v, 1);
    sq_pushroottable(v);
    sq_pushstring(v, call, -1);
    if (SQ_FAILED(sq_get(v, -2))) events += "NO FUNCTION ";
  }
  sq_newclosure(
      v,
      [](HSQUIRRELVM hv) -> SQInteger {
        SQInteger type = 0, line = 0;
        sq_getinteger(hv, 2, &type);
        sq_getinteger(hv, 4, &line);
        events += (events.empty() ? "" : " ") + std::string(1, (char)type) + std::to_string(line);
        return 0;
      },
      0);
  sq_setdebughook(v);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) events += " ERROR";
  sq_pushnull(v);
  sq_setdebughook(v);
  sq_close(v);
  return events;
}

// Every instruction of a statement is on the line where the statement starts;
// line events come only from code compiled with debug information, once where
// a statement starts on another line (never again when a call returns, nor
// for a loop's test), and a function's last line event and its return carry
// its closing line (the top level's: where the file ends). Calls and returns
// report the line record a halving search over the records meets.
TEST(Compat, DebugHookLines) {
  struct Row {
    const char* code;
    const char* withdebug;
    const char* without;
  } rows[] = {
      // a statement over two lines is on its first
      {"function g(x) {\n  local y = x +\n    1;\n  return y;\n}\ng(1);", "c1 l1 l6 c2 l2 l4 r4 l6 r6", "c1 c2 r4 r6"},
      // the caller gets no line event when a call returns
      {"function g() {\n  return 1;\n}\nlocal x = g() +\n  g();\nreturn x;", "c1 l1 l4 c2 l2 r2 c2 l2 r2 l6 r6",
       "c1 c2 r2 c2 r2 r6"},
      // a function on one line: its statement and its end
      {"function one(x) { local y = x; }\none(1);", "c1 l1 l2 c1 l1 l1 r1 l2 r2", "c1 c1 r1 r2"},
      // a function's end is its closing line
      {"function a() {\n  local x = 1;\n}\nfunction b() {\n}\na();", "c1 l1 l4 l6 c2 l2 l3 r3 l6 r6", "c1 c2 r3 r6"},
      // the tests of `for` and `while` have no line event of their own
      {"function w(n) {\n  local s = 0;\n  for (local i = 0; i < n; i++)\n    s += i;\n  while (n-- > 0)\n    s++;\n"
       "  return s;\n}\nw(2);",
       "c1 l1 l9 c2 l2 l3 l4 l4 l5 l6 l6 l7 r7 l9 r9", "c1 c2 r7 r9"},
      {"local n = 1;\nwhile (n) {\n  n = 0;\n}", "c1 l1 l2 l3 l4 r4", "c1 r4"},
      // a closure a native calls reports its lines every time
      {"[1, 2].map(function(x) {\n  return x;\n});", "c1 l1 c2 l2 r2 c2 l2 r2 l3 r3", "c1 c2 r2 c2 r2 r3"},
      // a thread made while the hook is set has it
      {"local t = newthread(function() {\n  return 1;\n});\nt.call();", "c1 l1 l4 c2 l2 r2 l4 r4", "c1 c2 r2 r4"},
      // each resume and yield of a generator
      {"function gen() {\n  yield 1;\n  yield 2;\n}\nlocal g = gen();\nresume g;\nresume g;\nresume g;",
       "c1 l1 l5 c2 r2 l6 c2 l2 r3 l7 c3 l3 r3 l8 c3 l4 r4 l8 r8", "c1 c2 r2 c2 r2 c2 r3 c3 r4 r8"},
      // a semicolon after a closing brace is a statement of its own; so is the `if` after `else`
      {"local t = {\n};\nif (t.len())\n  t = 1;\nelse if (1)\n  t = 2;\nreturn t;", "c1 l1 l2 l3 l5 l6 l7 r7", "c1 r7"},
      // ... but one on a later line, or one an `if` takes after its branch, only ends the statement
      // before it
      {"local x = 1;\n{ x = 2 } /* c\n */ ;\nreturn x;", "c1 l1 l2 l3 l4 r4", "c1 r4"},
      {"local x = 1;\n{ x = 2 }\n;\nreturn x;", "c1 l1 l2 l4 r4", "c1 r4"},
      {"local x = 1;\nwhile (x < 3) { x++ }\n;\nreturn x;", "c1 l1 l2 l4 r4", "c1 r4"},
      {"local x = 1;\nif (x) { x = 2 } /* c\n */ ;\nreturn x;", "c1 l1 l2 l4 r4", "c1 r4"},
      {"local x = 1;\n;;\n;\nx++\nreturn x;", "c1 l1 l2 l4 l5 r5", "c1 r5"},
      {"local t = {\n}\n;\nreturn t.len();", "c1 l1 l4 r4", "c1 r4"},
      // a statement ending otherwise takes one `;` after it; any `;` after that is a statement
      {"local d = 1;\n;\nreturn d;", "c1 l1 l2 l3 r3", "c1 r3"},
      {"local d = 1\n;\n;\nreturn d;", "c1 l1 l3 l4 r4", "c1 r4"},
      {"local d = 1;\n;\n;\nreturn d;", "c1 l1 l2 l4 r4", "c1 r4"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HookLines(row.code, true), row.withdebug) << row.code;
    EXPECT_EQ(HookLines(row.code, false), row.without) << row.code;
  }
}

// A function that ends the text ends on the line the lexer stands at, unless
// a line break came before the last token or line break there.
TEST(Compat, FunctionEndingTheTextEndsWhereItsLastTokenOrBreakSays) {
  struct Row {
    const char* tail;
    const char* events;
  } rows[] = {
      {"", "c2 l2 l3 r3"},
      {"\n", "c2 l2 l4 r4"},
      {"\n\n", "c2 l2 l3 r3"},
      {" /* a\n b */", "c2 l2 l3 r3"},
      {"\n/* a\n b */", "c2 l2 l5 r5"},
      {" // c\n", "c2 l2 l4 r4"},
      {"\nlocal y = 2;", "c2 l2 l3 r3"},
  };
  for (const Row& row : rows) {
    const std::string code = std::string("function h() {\n  local x = 1\n}") + row.tail;
    EXPECT_EQ(HookLines(code, true, "h"), row.events) << code;
  }
}

// The line a caller reports while it waits for a call (stack infos, a hook)
// is where the calling statement starts.
TEST(Compat, CallerLineIsWhereItsStatementStarts) {
  CheckTable(
      {
          {"function f(a, b) { return getstackinfos(2).line; }\nlocal r =\n  f(1,\n    2);\nreturn r;", "2"},
          {"function f() { return getstackinfos(2).line; }\nlocal t = {\n  a = 1,\n  b = f()\n};\nreturn t.b;", "2"},
      },
      Open);
}

}  // namespace

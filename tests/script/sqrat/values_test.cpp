// Script values seen from native code: conversions, tables, arrays,
// functions, scripts, errors, and typed native functions with their checks.
#include <string>
#include <vector>

#include "tests/script/sqrat/TestVm.h"

namespace {

using sqrat_test::VmTest;

int AddInts(int a, int b) { return a + b; }
float Scale(float x, float by) { return x * by; }
// Join passes b through unchanged when it is non-null; a script null arrives as a null pointer, so
// "ab" joined with null gives "ab<null>".
std::string Join(const std::string& a, const char* b) { return a + (b ? b : "<null>"); }
bool Not(bool b) { return !b; }
// Takes the string by value and counts its bytes, so embedded zero bytes are counted too: "a\0b"
// gives 3.
SQInteger Length(std::string s) { return (SQInteger)s.size(); }
int CountOne() { return 1; }
int CountTwo(int, int) { return 2; }
// A script null arrives as a null Table, so IsNull is checked before GetSize is read.
std::string TableKind(Sqrat::Table t) { return t.IsNull() ? "null" : "table of " + std::to_string(t.GetSize()); }
// Elements that GetValue cannot read as an int are skipped rather than failing the call, so only
// convertible entries add to the sum.
int SumArray(Sqrat::Array a) {
  int sum = 0;
  for (SQInteger i = 0; i < a.GetSize(); ++i) {
    int x = 0;
    if (a.GetValue(i, x)) sum += x;
  }
  return sum;
}
// Calls the script function twice with 1 and 2 and adds the results; with x * 100 that is 100 +
// 200 = 300.
int CallTwice(Sqrat::Function f) { return f.Evaluate<int>(1) + f.Evaluate<int>(2); }
void Throws() { throw std::runtime_error("native failure"); }

// A raw native that does its own stack handling. Slot 1 holds `this` and the arguments follow it,
// so top - 1 is the argument count: RawArgCount(1, 2, 3) has top 4 and pushes 3. Returning 1 tells
// the VM that one result was pushed.
SQInteger RawArgCount(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_gettop(v) - 1);
  return 1;
}

class SqratValues : public VmTest {
 protected:
  // The base SetUp runs first so that vm exists before any binding is made. Every test here then
  // finds these natives in the root table.
  void SetUp() override {
    VmTest::SetUp();
    Sqrat::RootTable root(vm);
    // The two Overload entries share the name Count and are chosen by argument count: no arguments
    // reach CountOne, two reach CountTwo, and one argument matches neither and raises an error.
    root.Func("AddInts", &AddInts)
        .Func("Scale", &Scale)
        .Func("Join", &Join)
        .Func("Not", &Not)
        .Func("Length", &Length)
        .Func("TableKind", &TableKind)
        .Func("SumArray", &SumArray)
        .Func("CallTwice", &CallTwice)
        .Func("Throws", &Throws)
        .Func("Lambda", [](int x) { return x * 10; })
        .SquirrelFunc("RawArgCount", &RawArgCount)
        .Overload("Count", &CountOne)
        .Overload("Count", &CountTwo);
  }
};

TEST_F(SqratValues, TypedFunctionsConvertArgumentsAndResults) {
  EXPECT_EQ(Eval<int>("AddInts(2, 3)"), 5);
  EXPECT_EQ(Eval<int>("AddInts(2.9, 3)"), 5);  // floats truncate to integers
  EXPECT_FLOAT_EQ(Eval<float>("Scale(3, 0.5)"), 1.5f);
  EXPECT_EQ(Eval<std::string>("Join(\"ab\", \"cd\")"), "abcd");
  EXPECT_EQ(Eval<std::string>("Join(\"ab\", null)"), "ab<null>");
  EXPECT_EQ(Eval<bool>("Not(false)"), true);
  // Integers and null are accepted where a bool is expected, with 0 and null read as false. A
  // string is refused, as the error cases below check.
  EXPECT_EQ(Eval<bool>("Not(0)"), true);
  EXPECT_EQ(Eval<bool>("Not(null)"), true);
  EXPECT_EQ(Eval<bool>("Not(2)"), false);
  EXPECT_EQ(Eval<int>("Length(\"a\\0b\")"), 3);  // strings keep embedded zero bytes
  EXPECT_EQ(Eval<std::string>("TableKind({a = 1, b = 2})"), "table of 2");
  EXPECT_EQ(Eval<std::string>("TableKind(null)"), "null");
  EXPECT_EQ(Eval<int>("SumArray([1, 2, 3])"), 6);
  EXPECT_EQ(Eval<int>("CallTwice(function(x) { return x * 100; })"), 300);
  EXPECT_EQ(Eval<int>("Lambda(4)"), 40);
  EXPECT_EQ(Eval<int>("RawArgCount(1, 2, 3)"), 3);
  EXPECT_EQ(Eval<int>("Count()"), 1);
  EXPECT_EQ(Eval<int>("Count(5, 6)"), 2);
}

TEST_F(SqratValues, BadCallsRaiseCatchableScriptErrors) {
  struct Case {
    const char* call;
    const char* message;
  };
  // Each entry pairs a call with the exact error text the script catches. A throw inside a script
  // callback, or a C++ exception from a native, reaches the script with its own message unchanged.
  const Case cases[] = {
      {"AddInts(1, \"2\")", "argument 2: expected 'integer', got 'string'"},
      {"AddInts(1)", "wrong number of arguments: expected 2, got 1"},
      {"Scale({}, 1)", "argument 1: expected 'float', got 'table'"},
      {"Join(1, \"x\")", "argument 1: expected 'string', got 'integer'"},
      {"Not(\"yes\")", "argument 1: expected 'bool', got 'string'"},
      {"TableKind([])", "argument 1: expected 'table', got 'array'"},
      {"SumArray({})", "argument 1: expected 'array', got 'table'"},
      {"CallTwice(3)", "argument 1: expected 'function', got 'integer'"},
      {"CallTwice(function(x) { throw \"inner\"; })", "inner"},
      {"Throws()", "native failure"},
      {"Count(1)", "wrong number of arguments: no overload takes 1"},
  };
  for (const Case& c : cases) {
    // r starts as "none", so a call that raises no error returns "none" and fails the comparison.
    // Otherwise the caught error becomes the return value.
    std::string src = std::string("local r = \"none\"; try { ") + c.call + "; } catch (e) { r = e; } return r;";
    // The body is wrapped in a function that is called at once, so that `local` and `return` sit
    // inside a function body.
    EXPECT_EQ(Eval<std::string>("(function() { " + src + " })()"), c.message) << c.call;
  }
}

// The third argument is dropped and only the first two are added: 1 + 2 = 3.
TEST_F(SqratValues, ExtraArgumentsAreIgnored) { EXPECT_EQ(Eval<int>("AddInts(1, 2, 3)"), 3); }

TEST_F(SqratValues, StringsAreByteStringsBothWays) {
  const std::string bytes("\x82\xa0\x00\xff", 4);  // Shift-JIS lead byte, a zero, a high byte
  Sqrat::RootTable root(vm);
  root.SetValue("bytes", bytes);
  EXPECT_EQ(Eval<int>("bytes.len()"), 4);
  std::string back;
  ASSERT_TRUE(root.GetValue("bytes", back));
  EXPECT_EQ(back, bytes);
}

TEST_F(SqratValues, TablesAndArraysFromNativeCode) {
  Sqrat::RootTable root(vm);
  Sqrat::Table t(vm);
  // SetValue returns the table so calls can be chained. The last one uses the integer key 3, which
  // scripts read as t[3].
  t.SetValue("n", 7).SetValue("f", 2.5f).SetValue("s", "str").SetValue(3, true);
  root.Bind("t", t);
  Sqrat::Array a(vm);
  // The array's third element is the same table t, so a[2].n reads 7.
  a.Append(1).Append("two").Append(t);
  root.Bind("a", a);
  EXPECT_EQ(Eval<int>("t.n"), 7);
  EXPECT_FLOAT_EQ(Eval<float>("t.f"), 2.5f);
  EXPECT_EQ(Eval<std::string>("t.s"), "str");
  EXPECT_TRUE(Eval<bool>("t[3]"));
  EXPECT_EQ(Eval<int>("a.len()"), 3);
  EXPECT_EQ(Eval<std::string>("a[1]"), "two");
  EXPECT_EQ(Eval<int>("a[2].n"), 7);

  int n = 0;
  EXPECT_TRUE(t.GetValue("n", n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(t.GetValue("s", n));  // not an integer
  EXPECT_FALSE(t.GetValue("missing", n));
  EXPECT_TRUE(t.HasKey("s"));
  t.Delete("s");
  EXPECT_FALSE(t.HasKey("s"));
  // Index 10 lies past the three elements, and SetValue throws instead of growing the array.
  EXPECT_THROW(a.SetValue(10, 1), Sqrat::Exception);
  a.SetValue(0, 9);
  EXPECT_EQ(a.GetElement(0).Cast<int>(), 9);
  EXPECT_EQ(root.GetSlot("t").GetSlot("n").Cast<int>(), 7);
  EXPECT_TRUE(root.GetSlot("nothing").IsNull());
}

// base is the count while the root slot and held each keep a reference. A copy adds one. Moving
// the copy hands its reference over, so the count stays at base + 1. Leaving the scope drops it
// back to base, and Release removes held's own reference, giving base - 1.
TEST_F(SqratValues, HandlesHoldExactlyOneReference) {
  ASSERT_EQ(Run("::obj <- {};"), "");
  Sqrat::Object held = Sqrat::RootTable(vm).GetSlot("obj");
  HSQOBJECT o = held.GetObject();
  SQUnsignedInteger base = sq_getrefcount(vm, &o);
  {
    Sqrat::Object copy = held;
    EXPECT_EQ(sq_getrefcount(vm, &o), base + 1);
    Sqrat::Object moved = std::move(copy);
    EXPECT_EQ(sq_getrefcount(vm, &o), base + 1);
  }
  EXPECT_EQ(sq_getrefcount(vm, &o), base);
  held.Release();
  EXPECT_EQ(sq_getrefcount(vm, &o), base - 1);
  EXPECT_TRUE(held.IsNull());
}

TEST_F(SqratValues, FunctionsRunWithTheirEnvironment) {
  ASSERT_EQ(Run("::env <- { k = 3 }; ::other <- { k = 5 };"
                "::env.Mul <- function(x) { return x * k; };"
                "::log <- []; ::Note <- function(a, b, c) { log.append(a + b + c); };"),
            "");
  Sqrat::Object env = Sqrat::RootTable(vm).GetSlot("env");
  // Looks up Mul in env and calls it with env as `this`, so k is 3 and 4 gives 12. After SetEnv, k
  // comes from other, so 4 gives 20.
  Sqrat::Function mul(env, "Mul");
  ASSERT_FALSE(mul.IsNull());
  EXPECT_EQ(mul.Evaluate<int>(4), 12);
  mul.SetEnv(Sqrat::RootTable(vm).GetSlot("other").GetObject());
  EXPECT_EQ(mul.Evaluate<int>(4), 20);

  Sqrat::Function note(Sqrat::RootTable(vm), "Note");
  // Execute and the call operator both pass their arguments on. Integers sum to 6 and strings join
  // to "abc", in that order in log.
  note.Execute(1, 2, 3);
  note(std::string("a"), "b", "c");
  EXPECT_EQ(Eval<int>("log[0]"), 6);
  EXPECT_EQ(Eval<std::string>("log[1]"), "abc");

  EXPECT_TRUE(Sqrat::Function(env, "k").IsNull());  // not callable
  EXPECT_TRUE(Sqrat::Function(env, "missing").IsNull());
  // A default-constructed Function holds nothing, and executing it throws rather than doing
  // nothing.
  EXPECT_THROW(Sqrat::Function().Execute(), Sqrat::Exception);
}

TEST_F(SqratValues, ScriptErrorsCarryTheVmsLastError) {
  ASSERT_EQ(Run("::Fail <- function() { throw \"bad thing\"; };"), "");
  Sqrat::Function fail(Sqrat::RootTable(vm), "Fail");
  try {
    fail.Execute();
    FAIL() << "no exception";
  } catch (const Sqrat::Exception& e) {
    EXPECT_EQ(e.Message(), "bad thing");
  }
  EXPECT_EQ(sq_gettop(vm), 0);  // nothing left behind on the stack

  Sqrat::Script bad(vm);
  std::string err;
  // The overload taking an error string reports failure by returning false and filling err. The
  // one without it throws instead.
  EXPECT_FALSE(bad.CompileString("local x = ;", err, "broken.nut"));
  EXPECT_FALSE(err.empty());
  EXPECT_THROW(bad.CompileString("local x = ;", "broken.nut"), Sqrat::Exception);
  bad.Run();  // nothing compiled: runs nothing

  Sqrat::Script runtime(vm);
  runtime.CompileString("throw \"at run time\";", "run.nut");
  try {
    runtime.Run();
    FAIL() << "no exception";
  } catch (const Sqrat::Exception& e) {
    EXPECT_EQ(e.Message(), "at run time");
  }
  EXPECT_EQ(sq_gettop(vm), 0);
}

TEST_F(SqratValues, ScriptsRunWithAChosenThisAndMoreThanOnce) {
  // The script runs with target as `this`, so `count += 1` updates target's slot. Two runs of the
  // same compiled script give 2.
  Sqrat::Table target(vm);
  target.SetValue("count", 0);
  Sqrat::Script s(vm);
  s.CompileString("count += 1;", "inc");
  s.Run(target);
  s.Run(target);
  int count = 0;
  ASSERT_TRUE(target.GetValue("count", count));
  EXPECT_EQ(count, 2);
}

// A plain struct bound as a native class, so scripts can make instances of it with Thing().
struct Thing {
  int n = 1;
};

// Every parameter kind against every kind of script value: each call either
// converts or raises a script error naming the argument, and never crashes.
TEST_F(SqratValues, EveryParameterKindMeetsEveryValueKind) {
  Sqrat::Class<Thing> thing(vm, "Thing");
  Sqrat::RootTable root(vm);
  root.Bind("Thing", thing);
  root.Func("TakeInt", [](int) {})
      .Func("TakeFloat", [](float) {})
      .Func("TakeBool", [](bool) {})
      .Func("TakeString", [](std::string) {})
      .Func("TakeChars", [](const char*) {})
      .Func("TakeTable", [](Sqrat::Table) {})
      .Func("TakeArray", [](Sqrat::Array) {})
      .Func("TakeFunction", [](Sqrat::Function) {})
      .Func("TakeObject", [](Sqrat::Object) {})
      .Func("TakePointer", [](Thing*) {})
      .Func("TakeReference", [](Thing&) {})
      .Func("TakeValue", [](Thing) {})
      .Func("TakeShared", [](std::shared_ptr<Thing>) {});
  // Other is a script class, unlike the natively bound Thing, and Gen() yields a generator value
  // for the list below.
  ASSERT_EQ(Run("class Other {}; function Gen() { yield 1; }"), "");
  // One script expression per kind of value: null, numbers, bool, string, table, array, closures,
  // native function, instances and classes of both kinds, generator, and the root table.
  const char* values[] = {"null",  "1",       "1.5",           "true",  "\"s\"",
                          "{}",    "[]",      "function() {}", "print", "Other()",
                          "Other", "Thing()", "Thing",         "Gen()", "::getroottable()"};
  const char* takers[] = {"TakeInt",       "TakeFloat", "TakeBool",     "TakeString", "TakeChars",
                          "TakeTable",     "TakeArray", "TakeFunction", "TakeObject", "TakePointer",
                          "TakeReference", "TakeValue", "TakeShared"};
  for (const char* taker : takers) {
    for (const char* value : values) {
      // Run returns the error text, or an empty string on success; conversions that succeed are
      // not checked further.
      std::string err = Run(std::string(taker) + "(" + value + ");");
      if (!err.empty()) {
        // rfind with position 0 only matches at the start, so this checks that the error message
        // begins with the argument prefix.
        EXPECT_EQ(err.rfind("argument 1: ", 0), 0u) << taker << "(" << value << "): " << err;
      }
    }
  }
  // Null converts to a null pointer, an instance of the bound class fills a reference or a copy,
  // and Object takes any value, even a class.
  EXPECT_EQ(Run("TakePointer(null); TakeReference(Thing()); TakeValue(Thing()); TakeObject(Other);"), "");
  // Unlike a pointer, a reference cannot be null, so null is refused here.
  EXPECT_NE(Run("TakeReference(null);"), "");
  EXPECT_NE(Run("TakeShared(Thing());"), "");  // owned by the instance alone, not shared
}

}  // namespace

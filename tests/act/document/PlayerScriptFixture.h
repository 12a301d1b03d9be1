#pragma once
// Script code run with a chosen table as `this` (a player's act table, usually), and a fixture
// whose player is staged in a table of its own VM.

#include <string>

#include <gtest/gtest.h>

#include "act/document/Player.h"
#include "script/sqrat/LocalScript.h"
#include "script/sqrat/sqrat.h"
#include "tests/act/document/ScriptTestSupport.h"

namespace ActTest {

// Runs code with table as `this`; false on a compile or run-time error, whose text goes to
// *error when one is given.
inline bool RunScript(HSQUIRRELVM vm, const Sqrat::Object& table, const std::string& code,
                      std::string* error = nullptr) {
  try {
    Act::SqratEx::LocalScript script(vm);
    script.CompileString(code, "test");
    script.Run(table);
    return true;
  } catch (const Sqrat::Exception& e) {
    if (error) *error = e.Message();
    return false;
  }
}

// The code that leaves expression's value as text where EvalResult reads it.
inline std::string EvalCode(const std::string& expression) { return "::__result <- (" + expression + ").tostring();"; }
inline std::string EvalResult(HSQUIRRELVM vm) {
  std::string out;
  Sqrat::RootTable(vm).GetValue("__result", out);
  return out;
}

// The value of expression, run with table as `this`, as text ("error" when it fails).
inline std::string EvalScript(HSQUIRRELVM vm, const Sqrat::Object& table, const std::string& expression) {
  return RunScript(vm, table, EvalCode(expression)) ? EvalResult(vm) : "error";
}

// RunScript for assertions: a failure carries the code and the script error.
inline ::testing::AssertionResult ScriptRuns(HSQUIRRELVM vm, const Sqrat::Object& table, const std::string& code) {
  std::string error;
  if (RunScript(vm, table, code, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << code << ": " << error;
}

// Attaches player to table (not owned) and begins its first stage.
inline ::testing::AssertionResult Staged(Act::Player& player, const Sqrat::Object& table) {
  if (const Act::HRESULT hr = player.Attach(table, false); hr != Act::S_OK)
    return ::testing::AssertionFailure() << "Attach: " << hr;
  if (const Act::HRESULT hr = player.BeginStage(0); hr != Act::S_OK)
    return ::testing::AssertionFailure() << "BeginStage: " << hr;
  return ::testing::AssertionSuccess();
}

// A VM and a table in it for a player to be staged in; Run and Eval work in that table, and a
// script error fails the test.
class PlayerScriptFixture : public ::testing::Test {
 protected:
  // Stages player in a fresh table (call through ASSERT_NO_FATAL_FAILURE).
  void StagePlayer(Act::Player& player) {
    table = Sqrat::Table(vm.vm());
    ASSERT_TRUE(Staged(player, table));
  }
  bool Run(const std::string& code) {
    const ::testing::AssertionResult ran = ScriptRuns(vm.vm(), table, code);
    if (!ran) ADD_FAILURE() << ran.message();
    return bool(ran);
  }
  // The value of expression as text ("error" when it fails).
  std::string Eval(const std::string& expression) { return Run(EvalCode(expression)) ? EvalResult(vm.vm()) : "error"; }

  ScriptVM vm;
  Sqrat::Table table{vm.vm()};
};

}  // namespace ActTest

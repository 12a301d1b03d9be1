#pragma once
// A script VM as the script host sets it up, with the file functions bound
// into "corvel", and helpers to run snippets in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/sqrat/sqrat.h"
#include "script/squirrel/sqbytecode.h"
#include "scripthost/script/CsvFunctions.h"
#include "scripthost/script/SavedTable.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/script/SqFileReader.h"
#include "tests/scripthost/script/ScriptSnippets.h"

namespace Corvel::test {

class ScriptVM {
 public:
  ScriptVM() : v_(OpenScriptVM()) {
    Sqrat::Table corvel(v_);
    Sqrat::RootTable(v_).Bind("corvel", corvel);
    RegisterScriptFileFunctions(v_, corvel);
    RegisterCsvFunctions(v_, corvel);
    RegisterSavedTableFunctions(v_, corvel);
    RegisterFileReaderClass(v_, corvel);
  }
  ~ScriptVM() { sq_close(v_); }
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;

  HSQUIRRELVM vm() const { return v_; }

  std::string Run(const std::string& code) { return RunSnippet(v_, code); }

  template <class T>
  T Eval(const std::string& expr) {
    return EvalSnippet<T>(v_, expr);
  }

  // The closure compiled from source, in the engine's compiled form.
  std::vector<std::uint8_t> Compiled(const std::string& source) {
    std::vector<std::uint8_t> out;
    const SQInteger top = sq_gettop(v_);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v_, source.data(), SQInteger(source.size()), "compiled", SQTrue)));
    auto write = [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
      auto* bytes = static_cast<std::vector<std::uint8_t>*>(up);
      bytes->insert(bytes->end(), static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
      return n;
    };
    EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v_, write, &out)));
    sq_settop(v_, top);
    return out;
  }

 private:
  HSQUIRRELVM v_;
};

}  // namespace Corvel::test

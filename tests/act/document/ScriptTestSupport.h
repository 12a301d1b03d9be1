#pragma once
// A script VM for act script tests, and a scratch folder for script and act files.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "script/sqrat/sqrat.h"
#include "script/stdlib/sqstdlib.h"

namespace ActTest {

class ScriptVM {
 public:
  ScriptVM() {
    vm_ = sq_open(1024);
    sq_pushroottable(vm_);
    sqstd_seterrorhandlers(vm_);
    sq_pop(vm_, 1);
    sq_setprintfunc(vm_, nullptr, nullptr);
  }
  ~ScriptVM() { sq_close(vm_); }
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;
  HSQUIRRELVM vm() const { return vm_; }

  // The integer slot name of table (-999 when missing or not an integer).
  int Int(const Sqrat::Object& table, const char* name) const {
    Sqrat::Table t(table);
    int value = -999;
    return t.GetValue(name, value) ? value : -999;
  }

 private:
  HSQUIRRELVM vm_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("qv_act_" + std::string(info ? info->name() : "test") + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = Path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace ActTest

#pragma once
// host::Module: one loaded shared object. Scripts name plug-ins the way the
// original platform did ("folder\\name.dll", "name"), so Resolve maps such a
// name to the shared object that stands in for it:
//   - '\\' separates folders like '/';
//   - "name.dll" (any case) or a name without extension loads "name.so";
//   - a bare name (no folder) is looked for in the program's folder first,
//     then through the system's library search.
// The owner of a Module decides when it is unloaded (Close or destruction).

#include <string>
#include <vector>

namespace host {

class Module {
 public:
  Module() = default;
  ~Module() { Close(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Module& operator=(Module&& other) noexcept;

  // Loads name (RTLD_NOW | RTLD_LOCAL) after closing what was loaded; false when
  // no candidate loads (Error says why).
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }
  // Address of an exported symbol, null when absent or nothing is loaded.
  void* Symbol(const char* name) const;
  const std::string& Error() const { return error_; }

  // The paths Open tries for name, in order.
  static std::vector<std::string> Candidates(const std::string& name);
  // The folder of the running program, without a trailing '/'.
  static std::string ProgramDirectory();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace host

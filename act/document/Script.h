#pragma once
// Act scripts: the global script of an act and the script of each layer, kept as source text,
// compiled bytecode (first two bytes 0xFA 0xFA) or the name of a script file, and run inside a
// script table of their own whose Init, Update and OnCreate functions the player calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/binding/Serializable.h"
#include "platform/actgraphics/ActGraphics.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// A process-wide identity of the table held by obj: equal for two handles on one live table,
// and never given to another table afterwards, even one made at the same address. -1 for a
// value that is not a table.
int TableIdentity(HSQUIRRELVM vm, const HSQOBJECT& obj);

// The compile generation of a script table is the table's own stamp (sq_raisetablestamp): raised
// at every run of a script and every CompileFile into the table, so the scripts bound to it know
// to rebind their callbacks. Only the thread that runs act scripts raises it.

// Loads the script file at path (through the act file factories) and runs it with table as
// `this`; raises the table's compile generation. False for a missing path, file or table, a
// compile error, a compiled file that does not read (cut short, damaged or refused), or a
// run-time error in a source file (an error inside a compiled file goes to the VM's error
// handler only). Never raises a script error.
bool CompileFile(HSQUIRRELVM vm, const char* path, const Sqrat::Object& table);

// The names and shared values every act script table is set up with, made once per VM and kept
// alive by it (in its registry), so setting up a table interns no string and makes no function.
// Valid while the VM is open; the thread that runs the VM's scripts uses it.
struct ScriptNames {
  static constexpr int kBlendCount = 6;
  HSQOBJECT blend[kBlendCount];  // "BLEND_NORMAL" ... "BLEND_INVERT", the numbers 0 to 5
  HSQOBJECT compileFile;         // "CompileFile"
  HSQOBJECT compileFileFunction;
  HSQOBJECT init, update, onCreate;           // the callbacks' names
  HSQOBJECT script, layout, resource, layer;  // the layer instance and script table members
  // An empty script table holding the environment members, with room for a layer's usual
  // slots: layers' script tables start as clones of it.
  HSQOBJECT scriptTableTemplate;
};
const ScriptNames& ScriptNamesOf(HSQUIRRELVM vm);

// Sets the environment members of Script::Run (the blend constants and CompileFile) in table,
// as new slots (a delegate's _newslot hears of the ones table lacks).
void SetEnvironmentMembers(HSQUIRRELVM vm, const HSQOBJECT& table, const ScriptNames& names);

class Script;

// A run of callback bindings made in a row on this thread, such as the staging's Init calls
// over every layer: while the run is current, a script whose table delegates to a table bound
// earlier in the run takes the callbacks its own table lacks from that earlier binding instead
// of walking the delegate chain again. What is kept is forgotten as soon as anything may have
// changed the tables: a callback that runs, a look-up that may run a script, a script
// released or run. Runs nest; the innermost is current until it ends. One thread uses it.
class CallbackBindingRun {
 public:
  CallbackBindingRun();
  ~CallbackBindingRun();
  CallbackBindingRun(const CallbackBindingRun&) = delete;
  CallbackBindingRun& operator=(const CallbackBindingRun&) = delete;

 private:
  friend class Script;
  // One table bound in the run: the script whose callbacks hold what a member read of the
  // table finds for each callback name; chain, the tables a read walks (the table and its
  // delegates); plain, that none of them may hold a metamethod.
  struct Entry {
    const void* table = nullptr;
    const Script* script = nullptr;
    uint64_t stamp = 0;  // the run's stamp when added: older entries count as empty
    int chain = 0;
    bool plain = false;
  };
  // The slots and stamp of a run, kept per thread between runs.
  struct Storage {
    std::vector<Entry> slots;  // open addressing by table address; empty or a power of two
    uint64_t stamp = 1;
  };
  // The storage of ended runs, for the next ones on the thread.
  static std::vector<Storage>& Spare();
  static CallbackBindingRun* Current();
  // Takes the current run off the thread while code runs (forgetting what it kept) and puts
  // it back after.
  static CallbackBindingRun* Suspend();
  static void Resume(CallbackBindingRun* run);
  const Entry* Find(const void* table) const;
  void Add(const Entry& entry);
  void Forget();
  size_t Home(const void* table) const;

  Storage storage_;
  size_t used_ = 0;  // entries added since the last Forget
  CallbackBindingRun* outer_;
};

// One act script. Held by value by the document and by each layer; the callbacks and the
// environment hold script references and are dropped on the script thread (ReleaseCallbacks,
// or with the script).
class Script : public ISerializable {
 public:
  static Binder<Script>& StaticBinder();

  Script();
  // Copies the script itself (file path, bytes, flags), never its binding to a VM.
  Script(const Script& other);
  Script& operator=(const Script& other);
  ~Script() override;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;

  // Runs the script in table (compiling text, reading bytecode or running the file) and
  // records the table as its environment. 0, or E_FAIL for a null table, a compile error of
  // the embedded text or a file that does not run; top-level run-time errors are not failures.
  HRESULT Run(const Sqrat::Object& table);
  // As Run, for a table that already holds the environment members (a layer's new script table).
  HRESULT RunInPreparedTable(const Sqrat::Object& table, const ScriptNames& names);
  HRESULT CallInit() { return Call(initFunction); }
  HRESULT CallUpdate() { return Call(updateFunction); }
  HRESULT CallOnCreate() { return Call(onCreateFunction); }
  // Drops the callbacks and the environment; the Call functions fail until the next Run.
  void ReleaseCallbacks();

  // Replaces the script by length bytes of text (a zero byte is appended); clears filePath.
  HRESULT SetSource(const char* bytes, int length);
  // The text of the script; E_FAIL with a fixed comment for a compiled script.
  HRESULT GetSourceText(std::string& out) const;
  void ClearModified() { modified = false; }
  // True when the bytes are text a side file can hold: not compiled, not bytecode, no file.
  bool HoldsText() const;
  // The bytes up to the first zero byte.
  std::string Text() const;

  // What every call reads comes first, together: the environment and the generation the
  // callbacks were bound at (an act's update calls hundreds of scripts in turn).
  Sqrat::Object environment;
  int boundGeneration = -1;

 private:
  // The process-wide compile epoch when this script last found its callbacks current.
  uint64_t seenEpoch_ = 0;

 public:
  Sqrat::Function updateFunction;
  Sqrat::Function initFunction;
  Sqrat::Function onCreateFunction;
  std::string filePath;
  std::vector<char> source = std::vector<char>(1, '\0');
  bool modified = false;
  bool compiled = false;

 private:
  HRESULT Call(Sqrat::Function& callback);
  void Bind(int current);
  // Bind's look-up through the delegate chain, one name at a time.
  void BindByWalk(const ScriptNames& names);
  HRESULT RunWith(const Sqrat::Object& table, const ScriptNames& names, bool setMembers);
  // The names of the environment's VM; set with it.
  const ScriptNames* names_ = nullptr;
};

// The text GetSourceText gives for a compiled script.
inline constexpr const char* kCompiledScriptText = "/* This script is compiled. Can't read this. Don't edit this.*/";

}  // namespace Act

// Single-pass compiler from source to register bytecode.
//
// Expressions are described by ExpDesc and only turned into instructions
// when their value is needed ("discharged"), so locals are used in place,
// field accesses can become stores, and comparisons in conditions become a
// single compare-and-jump. Temporaries live on a stack of registers above the
// active locals and are released in reverse order.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "script/squirrel/sqlexer.h"
#include "script/squirrel/sqstackguard.h"
#include "script/squirrel/sqvm.h"

namespace {

// Registers are 8 bits wide and 255 means "none" (a class without a base), so
// a function has registers 0 to 254.
constexpr int kMaxRegisters = 255;
constexpr uint8_t kNoReg = 255;

// Nesting is bounded by the native stack the recursive descent has used since
// the compile began, so every kind of nesting gets what its own frames cost.
// The budget leaves most of a default 8 MiB thread stack to the caller (a
// compile may run from a script some native calls deep); past it, or where the
// thread has little stack left at all, the compile stops.
#ifdef QV_SCRIPT_BIG_FRAMES
constexpr uintptr_t kStackBudget = 4u << 20;
#else
constexpr uintptr_t kStackBudget = 1u << 20;
#endif
// Table literals open in one function before constant keys go after their values.
constexpr int kTablesKeyFirst = 8;
// The compiled-script loader takes functions nested no deeper than this.
constexpr int kMaxFunctionNesting = 200;

struct ExpDesc {
  enum Kind { VOID, REG, LOCAL, FIELD, FIELDK, OUTER, GLOBAL, KINT, KFLOAT, KSTR, KNULL, KBOOL, CMP };
  Kind k = VOID;
  int r = 0;    // register (REG/LOCAL), object register (FIELD*), left operand (CMP)
  int key = 0;  // key register, literal, outer index, right operand (CMP)
  int op = 0;   // CMP opcode
  SQInteger ival = 0;
  SQFloat fval = 0;
  bool basecall = false;  // field read from `base`: calls pass the current `this`
  bool kimm = false;      // CMP against the integer immediate ival instead of register key
  int postpc = -1;        // a postfix increment whose saved copy may be dropped
};

struct LocalVar {
  Value name;
  int reg;
  SQInteger startop;
  bool captured = false;
  bool listed = true;  // in the function's local variable list, which debuggers read
};

struct LoopCtx {
  std::vector<int> breaks;
  std::vector<int> continues;
  int nlocals;  // locals alive when the construct began
  int ntraps;   // traps alive when it began
  bool isswitch;
};

struct FuncState {
  FuncState* parent = nullptr;
  SQFunctionProto* proto = nullptr;  // owned by `holder`
  Value holder;
  std::vector<LocalVar> locals;
  int top = 0;  // next free register
  int maxstack = 0;
  int ntraps = 0;
  std::vector<LoopCtx> loops;
  std::unordered_map<std::string, int> strlits;
  SQInteger lastline = -1;
  bool mergemark = false;  // the last instruction is a line mark no statement has ended since
  bool body = false;       // the next block is the function's own
  bool hasvarparams = false;
  int opentables = 0;  // table literals being built
};

class Compiler {
 public:
  Compiler(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const char* source)
      : ss_(v->ss), lex_(rd, up), source_(source ? source : ""), debuginfo_(v->ss->debuginfo) {}

  bool Compile(Value& out, std::string& err, SQInteger& line, SQInteger& col);

 private:
  // ---- errors
  [[noreturn]] void Error(const std::string& m) { lex_.Error(m); }
  void Lex() { lex_.Lex(); }
  void Expect(int tok) {
    if (lex_.token != tok) {
      std::string m = "expected '";
      m += SQLexer::TokenText(tok);
      m += "'";
      Error(m);
    }
    Lex();
  }
  std::string ExpectIdentifier() {
    if (lex_.token != TK_IDENTIFIER) Error("expected 'IDENTIFIER'");
    std::string s = lex_.svalue;
    Lex();
    return s;
  }
  // Takes the `;` that ends a statement: no statement of its own, no line. Without one the
  // statement must end at a line break, a `}` or the end of the text, whatever its last token.
  void OptionalSemicolon() {
    if (lex_.token == ';') {
      Lex();
      return;
    }
    if (lex_.token == '}' || lex_.token == TK_EOS || lex_.prevnewline) return;
    Error("end of statement expected (; or lf)");
  }
  // The `;` an `if` takes after a branch (see IfStatement). A branch that ended with `}` needs
  // none, as in a list: `if (c) { a = 1 } b = 2`.
  void BranchSemicolon() {
    if (lex_.token == ';' || lex_.prevtoken != '}') OptionalSemicolon();
  }
  // Whether `return` or `yield` stands without a value.
  bool BareEnd() const { return lex_.token == ';' || lex_.token == '}' || lex_.prevnewline || lex_.token == TK_EOS; }
  // Placed in every function the descent recurses through.
  void CheckStack() {
    auto here = (uintptr_t)__builtin_frame_address(0);
    if (stackbase_ - here > kStackBudget || !sqstack::HasRoom()) Error("script too deeply nested");
  }

  // ---- code emission
  int Emit(uint8_t op, int a = 0, int b = 0, int c = 0, int32_t d = 0) {
    auto& code = fs_->proto->instructions;
    code.push_back({op, (uint8_t)a, (uint8_t)b, (uint8_t)c, d});
    return (int)code.size() - 1;
  }
  // Every instruction of a statement is on the line where the statement
  // starts: a record is added where a statement starts on another line, and
  // with debug information a line mark (OP_LINE) for the hook. A function's
  // end is always marked. The first statement inside a statement that has
  // emitted nothing yet (a block, `do`) takes the place of its mark, and the
  // record then names the instruction after it: jumps already aimed past the
  // old mark stay there, and hooks see the lines they always have.
  void MarkLine(SQInteger line, bool force) {
    if (line == fs_->lastline && !force) return;
    auto& code = fs_->proto->instructions;
    auto& li = fs_->proto->lineinfos;
    const SQInteger op = (SQInteger)code.size();
    if (debuginfo_) {
      if (fs_->mergemark && !code.empty() && code.back().op == OP_LINE) {
        code.pop_back();
        if (!li.empty() && li.back().op == op - 1) li.pop_back();
      }
      code.push_back({OP_LINE, 0, 0, 0, (int32_t)line});
      fs_->mergemark = true;
    }
    if (line != fs_->lastline) li.push_back({line, op});
    fs_->lastline = line;
  }
  // Where a function's body ends: the line of its last token when a line
  // break follows it, else where the lexer stands. At the end of the text the
  // break asked about is the one before the last token or break there.
  SQInteger EndLine() const {
    return (lex_.token == TK_EOS ? lex_.endnewline : lex_.prevnewline) ? lex_.prevtokline : lex_.line;
  }
  int Pc() const { return (int)fs_->proto->instructions.size(); }
  void PatchTo(int pc, int target) { fs_->proto->instructions[(size_t)pc].d = target - (pc + 1); }
  void PatchHere(int pc) { PatchTo(pc, Pc()); }
  int EmitJumpBack(int target) { return Emit(OP_JMP, 0, 0, 0, target - (Pc() + 1)); }

  int PushReg() {
    int r = fs_->top++;
    if (fs_->top > kMaxRegisters) Error("too many locals or temporaries in one function");
    if (fs_->top > fs_->maxstack) fs_->maxstack = fs_->top;
    return r;
  }
  int LocalsTop() const { return fs_->locals.empty() ? 0 : fs_->locals.back().reg + 1; }
  bool IsTemp(int r) const { return r >= LocalsTop(); }
  void FreeReg(int r) {
    if (IsTemp(r)) --fs_->top;
  }
  void FreeRegs(int r1, int r2) {
    if (r1 > r2) {
      FreeReg(r1);
      FreeReg(r2);
    } else {
      FreeReg(r2);
      FreeReg(r1);
    }
  }
  void FreeExp(const ExpDesc& e) {
    switch (e.k) {
      case ExpDesc::REG:
        FreeReg(e.r);
        break;
      case ExpDesc::FIELD:
        FreeRegs(e.r, e.key);
        break;
      case ExpDesc::CMP:
        if (e.kimm)
          FreeReg(e.r);
        else
          FreeRegs(e.r, e.key);
        break;
      case ExpDesc::FIELDK:
        FreeReg(e.r);
        break;
      default:
        break;
    }
  }
  int StringLiteral(const std::string& s) {
    auto it = fs_->strlits.find(s);
    if (it != fs_->strlits.end()) return it->second;
    int idx = (int)fs_->proto->literals.size();
    fs_->proto->literals.push_back(ss_->Str(s.data(), (SQInteger)s.size()));
    fs_->strlits.emplace(s, idx);
    return idx;
  }
  Value MakeStr(const std::string& s) { return ss_->Str(s.data(), (SQInteger)s.size()); }

  // Writes the value of e into register target (operand registers stay allocated).
  void ExpToReg(ExpDesc& e, int target) {
    switch (e.k) {
      case ExpDesc::LOCAL:
      case ExpDesc::REG:
        if (e.r != target) Emit(OP_MOVE, target, e.r);
        break;
      case ExpDesc::FIELD:
        Emit(OP_GET, target, e.r, e.key);
        break;
      case ExpDesc::FIELDK:
        Emit(OP_GETK, target, e.r, 0, e.key);
        break;
      case ExpDesc::OUTER:
        Emit(OP_GETOUTER, target, 0, 0, e.key);
        break;
      case ExpDesc::GLOBAL:
        Emit(OP_GETGLOBAL, target, 0, 0, e.key);
        break;
      case ExpDesc::KINT:
        Emit(OP_LOADINT, target, 0, 0, e.ival);
        break;
      case ExpDesc::KFLOAT: {
        int32_t bits;
        std::memcpy(&bits, &e.fval, 4);
        Emit(OP_LOADFLOAT, target, 0, 0, bits);
        break;
      }
      case ExpDesc::KSTR:
        Emit(OP_LOAD, target, 0, 0, e.key);
        break;
      case ExpDesc::KNULL:
        Emit(OP_LOADNULLS, target, 1);
        break;
      case ExpDesc::KBOOL:
        Emit(OP_LOADBOOL, target, e.ival ? 1 : 0);
        break;
      case ExpDesc::CMP:
        if (e.kimm) {
          // The left operand may have been released already (`local x = t < 1`):
          // the immediate must not go into its register.
          int t = PushReg(), skipped = -1;
          if (t == e.r) {
            skipped = t;
            t = PushReg();
          }
          Emit(OP_LOADINT, t, 0, 0, e.ival);
          Emit((uint8_t)e.op, target, e.r, t);
          FreeReg(t);
          if (skipped >= 0) FreeReg(skipped);
        } else {
          Emit((uint8_t)e.op, target, e.r, e.key);
        }
        break;
      case ExpDesc::VOID:
        Error("expression expected");
    }
  }
  void ToNextReg(ExpDesc& e) {
    FreeExp(e);
    int r = PushReg();
    ExpToReg(e, r);
    e.k = ExpDesc::REG;
    e.r = r;
    e.basecall = false;
  }
  int ToAnyReg(ExpDesc& e) {
    if (e.k == ExpDesc::LOCAL || e.k == ExpDesc::REG) return e.r;
    ToNextReg(e);
    return e.r;
  }

  // ---- scopes
  int DeclareLocal(const std::string& name, bool listed = true) {
    int r = PushReg();
    if (r != LocalsTop()) Error("internal error: local allocation out of order");
    LocalVar lv;
    lv.name = MakeStr(name);
    lv.reg = r;
    lv.startop = Pc();
    lv.listed = listed;
    fs_->locals.push_back(std::move(lv));
    return r;
  }
  // A scope's locals join the function's list as it closes, the latest declared first, as 3.0.3
  // records them: inner blocks come before their function's locals, and `this` last. A local is
  // live up to the scope's last instruction, not the one after it, which may be a call.
  void PopLocalsTo(int nlocals, bool emitclose) {
    bool captured = false;
    int first = -1;
    while ((int)fs_->locals.size() > nlocals) {
      LocalVar& lv = fs_->locals.back();
      captured |= lv.captured;
      first = lv.reg;
      if (lv.listed) fs_->proto->localvarinfos.push_back({lv.name, lv.reg, lv.startop, (SQInteger)Pc() - 1});
      fs_->locals.pop_back();
    }
    if (first >= 0) {
      if (captured && emitclose) Emit(OP_CLOSE, first);
      fs_->top = first;
    }
  }
  int FindLocal(FuncState* fs, const SQString* name) {
    for (int i = (int)fs->locals.size() - 1; i >= 0; --i)
      if (fs->locals[(size_t)i].name._unVal.pString == name) return i;
    return -1;
  }
  int FindOuter(FuncState* fs, const Value& name) {
    auto& ov = fs->proto->outervalues;
    for (size_t i = 0; i < ov.size(); ++i)
      if (ov[i].name._unVal.pString == name._unVal.pString) return (int)i;
    if (!fs->parent) return -1;
    int li = FindLocal(fs->parent, name._unVal.pString);
    if (li >= 0) {
      fs->parent->locals[(size_t)li].captured = true;
      ov.push_back({SQOuterVarInfo::FromLocal, fs->parent->locals[(size_t)li].reg, name});
      return (int)ov.size() - 1;
    }
    int oi = FindOuter(fs->parent, name);
    if (oi < 0) return -1;
    ov.push_back({SQOuterVarInfo::FromOuter, oi, name});
    return (int)ov.size() - 1;
  }

  // ---- statements
  void Statements(int endtok) {
    while (lex_.token != endtok) {
      // Input that ends inside a body ends where a statement should start.
      if (lex_.token == TK_EOS) Error("expression expected");
      ListedStatement();
    }
  }
  // A statement of a list (a body, a block, a case) and what ends it there. Only here does a
  // statement need a `;` or line break after it: a loop's, `try`'s or `catch`'s body or an
  // `if`'s branch is a single statement, and what comes after it is its enclosing statement's
  // affair (`if (c) a = 1 else a = 2`, `do i-- while (i)`). A statement whose last token is `}`
  // or `;` is ended already, unless a line break comes next (one inside a comment does not
  // count); then a `;` after the break still ends it, and is no empty statement of its own.
  // A `do` loop is more lenient: what follows its condition on the same line
  // needs no `;` (scripts written for this engine rely on it).
  void ListedStatement() {
    const bool doloop = lex_.token == TK_DO;
    Statement();
    if ((lex_.prevtoken == '}' || lex_.prevtoken == ';') && !lex_.prevnewline) return;
    if (doloop && lex_.token != ';') return;
    OptionalSemicolon();
  }
  // A body that must be followed by `while` or `catch` may also end with a `;`
  // before it (`do i--; while (i)`, `try f(); catch (e) ...`), as this engine
  // has always taken.
  void SemicolonBefore(int token) {
    if (lex_.token == ';') Lex();
    Expect(token);
  }
  void Block() {
    // A function's own block is followed by its return, which closes what it captured.
    const bool body = fs_->body;
    fs_->body = false;
    Expect('{');
    int nl = (int)fs_->locals.size();
    Statements('}');
    Lex();
    PopLocalsTo(nl, !body);
  }
  void ScopedStatement() {
    int nl = (int)fs_->locals.size();
    Statement();
    PopLocalsTo(nl, true);
  }
  void Statement();
  void IfStatement();
  void WhileStatement();
  void DoWhileStatement();
  void ForStatement();
  void ForEachStatement();
  void SwitchStatement();
  void LocalStatement();
  void FunctionStatement();
  void ClassStatement();
  void EnumStatement();
  void ConstStatement();
  void TryStatement();
  void BreakContinue(bool isbreak);
  void ReturnStatement();
  // Turns the call just emitted into a tail call when its result, in register r, is returned.
  void TailCallInto(const ExpDesc& e, int r);
  void ExpressionStatement();
  void CloseLoopBody(LoopCtx& lc, int continuetarget, int breaktarget);

  // ---- expressions
  void Expression(ExpDesc& e, bool discard = false);
  void AttributeValue(ExpDesc& e);
  void CommaExpression(bool discard);
  void CommaValue(ExpDesc& e);
  void DiscardValue(ExpDesc& e);
  void Ternary(ExpDesc& e);
  void BinaryLevel(ExpDesc& e, int level);
  void Prefixed(ExpDesc& e);
  void Factor(ExpDesc& e);
  void Suffixes(ExpDesc& e);
  void CallArgs(ExpDesc& e);
  void TableConstructor(ExpDesc& e);
  // 3.0.3 reads a table literal, a class body and an attribute block with one parser; only a class body
  // refuses `"text": v`, and only an attribute's value ends as AttributeValue says.
  enum class MemberIn { kTable, kAttributes, kClass };
  template <typename Store>
  void Member(MemberIn where, bool keylast, Store store);
  void TableSlots(int t, int hintpc, int close);
  void ArrayConstructor(ExpDesc& e);
  void ClassBody(int classreg);
  void FunctionExpression(ExpDesc& e, const std::string& name, bool lambda);
  int CreateFunction(const std::string& name, bool lambda);
  void Identifier(ExpDesc& e, const std::string& name);
  bool Constant(ExpDesc& e, const Value& c);
  int CondJumpIfFalse(ExpDesc& e);
  Value ConstantValue();
  void AssignTo(ExpDesc& target, int tok, bool discard, ExpDesc& result);
  void IncDec(ExpDesc& e, int amount, bool postfix);

  SQSharedState* ss_;
  SQLexer lex_;
  std::string source_;
  bool debuginfo_;
  FuncState* fs_ = nullptr;
  uintptr_t stackbase_ = 0;
  int funcdepth_ = 0;
};

bool Compiler::Compile(Value& out, std::string& err, SQInteger& line, SQInteger& col) {
  FuncState main;
  main.proto = new SQFunctionProto();
  main.holder = Value(OT_FUNCPROTO, main.proto);
  main.proto->sourcename = MakeStr(source_);
  main.proto->name = MakeStr("main");
  main.proto->parameters.push_back(MakeStr("this"));
  main.proto->varparams = true;
  main.hasvarparams = true;
  fs_ = &main;
  stackbase_ = (uintptr_t)__builtin_frame_address(0);
  try {
    DeclareLocal("this");
    DeclareLocal("vargv");
    Lex();
    Statements(TK_EOS);
    MarkLine(lex_.line, true);
    Emit(OP_RETURN, 0, 0);
    PopLocalsTo(0, false);
    main.proto->stacksize = main.maxstack + 1;
  } catch (const SQLexError& e) {
    err = e.msg;
    line = e.line;
    col = e.column;
    return false;
  }
  SQClosure* cl = SQClosure::Create(ss_, main.proto);
  out = Value(OT_CLOSURE, cl);
  return true;
}

void Compiler::Statement() {
  CheckStack();
  MarkLine(lex_.line, false);
  switch (lex_.token) {
    case ';':
      Lex();
      break;
    case TK_IF:
      IfStatement();
      break;
    case TK_WHILE:
      WhileStatement();
      break;
    case TK_DO:
      DoWhileStatement();
      break;
    case TK_FOR:
      ForStatement();
      break;
    case TK_FOREACH:
      ForEachStatement();
      break;
    case TK_SWITCH:
      SwitchStatement();
      break;
    case TK_LOCAL:
      LocalStatement();
      break;
    case TK_RETURN:
      ReturnStatement();
      break;
    case TK_YIELD: {
      Lex();
      fs_->proto->bgenerator = true;
      if (BareEnd()) {
        Emit(OP_YIELD, 0, 0);
      } else {
        ExpDesc e;
        CommaValue(e);
        int r = ToAnyReg(e);
        Emit(OP_YIELD, r, 1);
        FreeExp(e);
      }
      break;
    }
    case TK_BREAK:
      BreakContinue(true);
      break;
    case TK_CONTINUE:
      BreakContinue(false);
      break;
    case TK_FUNCTION:
      FunctionStatement();
      break;
    case TK_CLASS:
      ClassStatement();
      break;
    case TK_ENUM:
      EnumStatement();
      break;
    case TK_CONST:
      ConstStatement();
      break;
    case TK_TRY:
      TryStatement();
      break;
    case TK_THROW: {
      Lex();
      ExpDesc e;
      CommaValue(e);
      int r = ToAnyReg(e);
      Emit(OP_THROW, r);
      FreeExp(e);
      break;
    }
    case '{':
      Block();
      break;
    default:
      ExpressionStatement();
      break;
  }
  fs_->mergemark = false;
}

void Compiler::ExpressionStatement() { CommaExpression(true); }

// Evaluates comma-separated expressions for their effects.
void Compiler::CommaExpression(bool discard) {
  for (;;) {
    ExpDesc e;
    Expression(e, discard);
    DiscardValue(e);
    if (lex_.token != ',') break;
    Lex();
  }
}

// `a, b`: every part runs in order and the last one is the value.
void Compiler::CommaValue(ExpDesc& e) {
  Expression(e);
  while (lex_.token == ',') {
    DiscardValue(e);
    Lex();
    e = ExpDesc();
    Expression(e);
  }
}

// Finishes an expression whose value nobody reads.
void Compiler::DiscardValue(ExpDesc& e) {
  // Drop the saved copy of a postfix increment.
  if (e.postpc >= 0 && e.postpc == Pc() - 2) {
    auto& code = fs_->proto->instructions;
    code.erase(code.begin() + e.postpc);
    // Line records are in code order, and only the last few can lie past the copy.
    auto& lines = fs_->proto->lineinfos;
    for (auto li = lines.rbegin(); li != lines.rend() && li->op > e.postpc; ++li) --li->op;
  }
  // A lone field or global read still runs: it may fail or call _get. So does
  // a pending comparison: it may call _cmp or raise.
  if (e.k == ExpDesc::FIELD || e.k == ExpDesc::FIELDK || e.k == ExpDesc::GLOBAL || e.k == ExpDesc::OUTER ||
      e.k == ExpDesc::CMP)
    ToNextReg(e);
  FreeExp(e);
}

int Compiler::CondJumpIfFalse(ExpDesc& e) {
  if (e.k == ExpDesc::CMP) {
    FreeExp(e);
    if (e.kimm) {
      // Compare with an immediate skips the following jump when true.
      Emit(OP_JCMPI, e.r, 0, e.op, e.ival);
      return Emit(OP_JMP);
    }
    return Emit(OP_JCMP, e.r, e.key, e.op);
  }
  if (e.k == ExpDesc::KBOOL || e.k == ExpDesc::KINT) {
    if (e.ival) {
      fs_->mergemark = false;  // a test was compiled, if to nothing: the statement has code
      return -1;               // always true: no jump
    }
  }
  int r = ToAnyReg(e);
  FreeExp(e);
  return Emit(OP_JZ, r);
}

// An else-if chain is compiled as a loop, not by recursion, so generated
// dispatch chains of any length compile.
// Besides what ends it in a list, an `if` takes a `;` of its own right after its
// first branch (unless `else` comes next) and one after its else branch, even
// where that branch ended with one: `if (a) if (b) x = 1;; else y = 2` is the
// outer `if`'s else. So an `if` of a chain that is the else branch of the one
// before takes one more after the chain's last branch for each `if` around it,
// and `if (a) x = 1; else if (b) x = 2; else x = 3; else` is refused there.
void Compiler::IfStatement() {
  std::vector<int> ends;
  int ifs = 0;
  for (;;) {
    ++ifs;
    Lex();  // if
    Expect('(');
    ExpDesc c;
    CommaValue(c);
    Expect(')');
    int jf = CondJumpIfFalse(c);
    ScopedStatement();
    if (lex_.token != TK_ELSE) BranchSemicolon();
    if (lex_.token != TK_ELSE) {
      if (jf >= 0) PatchHere(jf);
      break;
    }
    ends.push_back(Emit(OP_JMP));
    if (jf >= 0) PatchHere(jf);
    Lex();  // else
    if (lex_.token != TK_IF) {
      ScopedStatement();
      BranchSemicolon();
      break;
    }
    // The `if` after `else` is a statement of its own, for lines too.
    fs_->mergemark = false;
    MarkLine(lex_.line, false);
  }
  for (; ifs > 1; --ifs) BranchSemicolon();
  for (int pc : ends) PatchHere(pc);
}

void Compiler::CloseLoopBody(LoopCtx& lc, int continuetarget, int breaktarget) {
  for (int pc : lc.continues) PatchTo(pc, continuetarget);
  for (int pc : lc.breaks) PatchTo(pc, breaktarget);
}

void Compiler::WhileStatement() {
  Lex();
  int start = Pc();
  Expect('(');
  ExpDesc c;
  CommaValue(c);
  Expect(')');
  int jf = CondJumpIfFalse(c);
  fs_->loops.push_back({{}, {}, (int)fs_->locals.size(), fs_->ntraps, false});
  ScopedStatement();
  EmitJumpBack(start);
  if (jf >= 0) PatchHere(jf);
  LoopCtx lc = std::move(fs_->loops.back());
  fs_->loops.pop_back();
  CloseLoopBody(lc, start, Pc());
}

void Compiler::DoWhileStatement() {
  Lex();
  int start = Pc();
  fs_->loops.push_back({{}, {}, (int)fs_->locals.size(), fs_->ntraps, false});
  ScopedStatement();
  SemicolonBefore(TK_WHILE);
  int condpc = Pc();
  Expect('(');
  ExpDesc c;
  CommaValue(c);
  Expect(')');
  int r = ToAnyReg(c);
  FreeExp(c);
  Emit(OP_JNZ, r, 0, 0, start - (Pc() + 1));
  LoopCtx lc = std::move(fs_->loops.back());
  fs_->loops.pop_back();
  CloseLoopBody(lc, condpc, Pc());
}

void Compiler::ForStatement() {
  Lex();
  int nl = (int)fs_->locals.size();
  Expect('(');
  if (lex_.token == TK_LOCAL)
    LocalStatement();
  else if (lex_.token != ';')
    CommaExpression(true);
  Expect(';');
  // The loop keeps its own line even when it has no initialiser, and each
  // round starts at the first line of its body, as in 3.0.3.
  fs_->mergemark = false;
  int start = Pc();
  int jf = -1;
  if (lex_.token != ';') {
    ExpDesc c;
    CommaValue(c);
    jf = CondJumpIfFalse(c);
  }
  Expect(';');
  // The increment is compiled now but placed after the body: compile it into
  // a scratch buffer by remembering the code range and moving it.
  int incstart = Pc();
  if (lex_.token != ')') CommaExpression(true);
  Expect(')');
  auto& code = fs_->proto->instructions;
  std::vector<SQInstruction> inc(code.begin() + incstart, code.end());
  code.resize((size_t)incstart);
  // Being no statement, the increment has no line record: its code joins the body's last line.
  fs_->loops.push_back({{}, {}, (int)fs_->locals.size(), fs_->ntraps, false});
  ScopedStatement();
  int cont = Pc();
  for (auto& ins : inc) code.push_back(ins);
  EmitJumpBack(start);
  if (jf >= 0) PatchHere(jf);
  LoopCtx lc = std::move(fs_->loops.back());
  fs_->loops.pop_back();
  CloseLoopBody(lc, cont, Pc());
  PopLocalsTo(nl, true);
}

void Compiler::ForEachStatement() {
  Lex();
  Expect('(');
  std::string k = ExpectIdentifier(), val;
  if (lex_.token == ',') {
    Lex();
    val = ExpectIdentifier();
  } else {
    val = k;
    k = "@INDEX@";
  }
  Expect(TK_IN);
  int nl = (int)fs_->locals.size();
  ExpDesc c;
  Expression(c);
  Expect(')');
  ExpToReg(c, [&] {
    FreeExp(c);
    // 3.0.3 keeps the container in a temporary: no local it lists.
    return DeclareLocal("@CONTAINER@", false);
  }());
  int base = fs_->locals.back().reg;
  DeclareLocal("@ITERATOR@");
  Emit(OP_LOADNULLS, base + 1, 1);
  DeclareLocal(k);
  DeclareLocal(val);
  int start = Emit(OP_FOREACH, base);
  fs_->loops.push_back({{}, {}, (int)fs_->locals.size(), fs_->ntraps, false});
  ScopedStatement();
  // The key and value variables are one pair for the whole loop: closures made
  // in the body share them and see the last values once the loop is over.
  int cont = Pc();
  EmitJumpBack(start);
  PatchHere(start);
  LoopCtx lc = std::move(fs_->loops.back());
  fs_->loops.pop_back();
  CloseLoopBody(lc, cont, Pc());
  PopLocalsTo(nl, true);
}

void Compiler::SwitchStatement() {
  Lex();
  Expect('(');
  ExpDesc c;
  CommaValue(c);
  Expect(')');
  Expect('{');
  int nl = (int)fs_->locals.size();
  int sreg;
  {
    FreeExp(c);
    sreg = DeclareLocal("@SWITCH@", false);  // a temporary in 3.0.3
    ExpToReg(c, sreg);
  }
  fs_->loops.push_back({{}, {}, (int)fs_->locals.size(), fs_->ntraps, true});
  int nexttest = -1, fallthrough = -1;
  while (lex_.token == TK_CASE) {
    Lex();
    if (nexttest >= 0) PatchHere(nexttest);
    ExpDesc cv;
    Expression(cv);
    int cr = ToAnyReg(cv);
    FreeExp(cv);
    nexttest = Emit(OP_JCMP, sreg, cr, OP_EQ);
    Expect(':');
    if (fallthrough >= 0) PatchHere(fallthrough);
    int cl = (int)fs_->locals.size();
    while (lex_.token != TK_CASE && lex_.token != TK_DEFAULT && lex_.token != '}') {
      if (lex_.token == TK_EOS) Error("expression expected");
      ListedStatement();
    }
    PopLocalsTo(cl, true);
    // Into the next case's body, past its test; after the last case the next code follows anyway.
    fallthrough = lex_.token == TK_CASE ? Emit(OP_JMP) : -1;
  }
  if (nexttest >= 0) PatchHere(nexttest);
  if (fallthrough >= 0) PatchHere(fallthrough);
  if (lex_.token == TK_DEFAULT) {
    Lex();
    Expect(':');
    int cl = (int)fs_->locals.size();
    while (lex_.token != '}') {
      // Nothing may follow the default case.
      if (lex_.token == TK_EOS) Error("expression expected");
      if (lex_.token == TK_CASE || lex_.token == TK_DEFAULT) Error("expected '}'");
      ListedStatement();
    }
    PopLocalsTo(cl, true);
  }
  Expect('}');
  LoopCtx lc = std::move(fs_->loops.back());
  fs_->loops.pop_back();
  for (int pc : lc.breaks) PatchHere(pc);
  PopLocalsTo(nl, true);
}

void Compiler::BreakContinue(bool isbreak) {
  LoopCtx* lc = nullptr;
  for (int i = (int)fs_->loops.size() - 1; i >= 0; --i) {
    if (isbreak || !fs_->loops[(size_t)i].isswitch) {
      lc = &fs_->loops[(size_t)i];
      break;
    }
  }
  if (!lc) Error(isbreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
  Lex();
  if (fs_->ntraps > lc->ntraps) Emit(OP_POPTRAP, 0, fs_->ntraps - lc->ntraps);
  if ((int)fs_->locals.size() > lc->nlocals) Emit(OP_CLOSE, fs_->locals[(size_t)lc->nlocals].reg);
  int j = Emit(OP_JMP);
  (isbreak ? lc->breaks : lc->continues).push_back(j);
}

void Compiler::ReturnStatement() {
  Lex();
  if (BareEnd()) {
    Emit(OP_RETURN, 0, 0);
  } else {
    ExpDesc e;
    CommaValue(e);
    int r = ToAnyReg(e);
    TailCallInto(e, r);
    Emit(OP_RETURN, r, 1);
    FreeExp(e);
  }
}

// `return f(...)` outside try blocks becomes a tail call, so endless
// state-machine recursion (state1 -> state2 -> state1 ...) runs in constant stack.
// Not in the top-level function: its own return stays visible to a debug hook.
void Compiler::TailCallInto(const ExpDesc& e, int r) {
  auto& code = fs_->proto->instructions;
  if (e.k == ExpDesc::REG && fs_->parent && fs_->ntraps == 0 && !code.empty() && code.back().op == OP_CALL &&
      code.back().a == r && code.back().b == r)
    code.back().op = OP_TAILCALL;
}

void Compiler::LocalStatement() {
  Lex();
  if (lex_.token == TK_FUNCTION) {
    // Same as `local name = function`: the body does not see the new local.
    Lex();
    std::string name = ExpectIdentifier();
    ExpDesc f;
    FunctionExpression(f, name, false);
    FreeExp(f);
    ExpToReg(f, fs_->top);
    DeclareLocal(name);
    return;
  }
  for (;;) {
    std::string name = ExpectIdentifier();
    if (lex_.token == '=') {
      Lex();
      ExpDesc e;
      Expression(e);
      FreeExp(e);
      int target = fs_->top;
      ExpToReg(e, target);
      DeclareLocal(name);
    } else {
      int r = DeclareLocal(name);
      Emit(OP_LOADNULLS, r, 1);
    }
    if (lex_.token != ',') break;
    Lex();
  }
}

void Compiler::FunctionStatement() {
  Lex();
  std::string name = ExpectIdentifier();
  ExpDesc obj;
  obj.k = ExpDesc::LOCAL;
  obj.r = 0;
  while (lex_.token == TK_DOUBLE_COLON || lex_.token == '.') {
    Lex();
    ExpDesc f;
    int o = ToAnyReg(obj);
    f.k = ExpDesc::FIELDK;
    f.r = o;
    f.key = StringLiteral(name);
    obj = f;
    ToNextReg(obj);
    name = ExpectIdentifier();
  }
  int o = ToAnyReg(obj);
  int kr = PushReg();
  Emit(OP_LOAD, kr, 0, 0, StringLiteral(name));
  ExpDesc f;
  FunctionExpression(f, name, false);
  int fr = ToAnyReg(f);
  Emit(OP_NEWSLOT, o, kr, fr);
  FreeExp(f);
  FreeReg(kr);
  FreeExp(obj);
}

void Compiler::ClassStatement() {
  Lex();
  ExpDesc obj;
  obj.k = ExpDesc::LOCAL;
  obj.r = 0;
  std::string name;
  if (lex_.token == TK_DOUBLE_COLON) {
    Lex();
    obj.k = ExpDesc::REG;
    obj.r = PushReg();
    Emit(OP_LOADROOT, obj.r);
  }
  if (lex_.token != TK_IDENTIFIER) Error("invalid class name");
  name = ExpectIdentifier();
  bool first = obj.k == ExpDesc::LOCAL;
  while (lex_.token == '.' || lex_.token == TK_DOUBLE_COLON) {
    if (first) {
      // `class A.B`: A is read like any other name (a local, an outer, then this and the root).
      first = false;
      Identifier(obj, name);
      // An enum member is a constant, not something a class can be put in.
      if (lex_.token != '.' && lex_.token != TK_DOUBLE_COLON) Error("invalid class name");
      Lex();
    } else {
      Lex();
      ExpDesc f;
      f.k = ExpDesc::FIELDK;
      f.r = ToAnyReg(obj);
      f.key = StringLiteral(name);
      obj = f;
      ToNextReg(obj);
    }
    if (lex_.token != TK_IDENTIFIER) Error("invalid class name");
    name = ExpectIdentifier();
  }
  int o = ToAnyReg(obj);
  int kr = PushReg();
  Emit(OP_LOAD, kr, 0, 0, StringLiteral(name));
  int cr = PushReg();
  ClassBody(cr);
  Emit(OP_NEWSLOT, o, kr, cr);
  FreeReg(cr);
  FreeReg(kr);
  FreeExp(obj);
}

// Parses `[extends X] [</ attrs />] { members }` into register classreg.
void Compiler::ClassBody(int classreg) {
  int basereg = kNoReg, attrreg = kNoReg;
  if (lex_.token == TK_EXTENDS) {
    Lex();
    ExpDesc b;
    Prefixed(b);
    ToNextReg(b);
    basereg = b.r;
  }
  if (lex_.token == TK_ATTR_OPEN) {
    Lex();
    attrreg = PushReg();
    TableSlots(attrreg, Emit(OP_NEWTABLE, attrreg), TK_ATTR_CLOSE);
  }
  Emit(OP_NEWCLASS, classreg, basereg, attrreg);
  if (attrreg != kNoReg) FreeReg(attrreg);
  if (basereg != kNoReg) FreeReg(basereg);
  Expect('{');
  while (lex_.token != '}') {
    // As in a table, the input ending here leaves a member name missing.
    if (lex_.token == TK_EOS) Error("expected 'IDENTIFIER'");
    int mattr = -1;
    if (lex_.token == TK_ATTR_OPEN) {
      Lex();
      mattr = PushReg();
      TableSlots(mattr, Emit(OP_NEWTABLE, mattr), TK_ATTR_CLOSE);
    }
    bool isstatic = false;
    if (lex_.token == TK_STATIC) {
      isstatic = true;
      Lex();
    }
    Member(MemberIn::kClass, false,
           [&](int kr, int vr) { Emit(OP_NEWMEMBER, classreg, kr, vr, (isstatic ? 1 : 0) | ((mattr + 1) << 1)); });
    if (mattr >= 0) FreeReg(mattr);
    if (lex_.token == ';' || lex_.token == ',') Lex();
  }
  Lex();
}

Value Compiler::ConstantValue() {
  bool neg = false;
  if (lex_.token == '-') {
    neg = true;
    Lex();
  }
  Value v;
  switch (lex_.token) {
    case TK_INTEGER:
      v = Value::Int(neg ? sq_isub(0, lex_.ivalue) : lex_.ivalue);
      break;
    case TK_FLOAT:
      v = Value::Float(neg ? -lex_.fvalue : lex_.fvalue);
      break;
    case TK_STRING_LITERAL:
      if (neg) Error("scalar expected : integer,float");
      v = MakeStr(lex_.svalue);
      break;
    default:
      // Only number and string literals: not even true, false or a bracketed number.
      Error(neg ? "scalar expected : integer,float" : "scalar expected : integer,float or string");
  }
  Lex();
  return v;
}

void Compiler::EnumStatement() {
  Lex();
  std::string name = ExpectIdentifier();
  Expect('{');
  SQTable* t = SQTable::Create(ss_, 0);
  Value tv(OT_TABLE, t);
  SQInteger next = 0;
  while (lex_.token != '}') {
    std::string key = ExpectIdentifier();
    Value val;
    if (lex_.token == '=') {
      Lex();
      val = ConstantValue();
    } else {
      // Implicit values count on their own: explicit ones do not move the counter.
      val = Value::Int(next);
      next = sq_iadd(next, 1);
    }
    t->NewSlot(MakeStr(key), val);
    if (lex_.token == ',') Lex();
  }
  Lex();
  if (ss_->consttable._type == OT_TABLE) _table(ss_->consttable)->NewSlot(MakeStr(name), tv);
}

void Compiler::ConstStatement() {
  Lex();
  std::string name = ExpectIdentifier();
  Expect('=');
  Value v = ConstantValue();
  if (ss_->consttable._type == OT_TABLE) _table(ss_->consttable)->NewSlot(MakeStr(name), v);
  // Unlike other statements, `const` takes its `;` itself: `if (c) const K = 1;; else ...`.
  OptionalSemicolon();
}

void Compiler::TryStatement() {
  Lex();
  int exreg = LocalsTop();
  if (fs_->top != exreg) Error("internal error: temporaries alive at try");
  int trap = Emit(OP_PUSHTRAP, exreg);
  fs_->ntraps++;
  if (exreg + 1 > fs_->maxstack) fs_->maxstack = exreg + 1;
  ScopedStatement();
  fs_->ntraps--;
  Emit(OP_POPTRAP, 0, 1);
  int jend = Emit(OP_JMP);
  PatchHere(trap);
  SemicolonBefore(TK_CATCH);
  Expect('(');
  std::string id = ExpectIdentifier();
  Expect(')');
  int nl = (int)fs_->locals.size();
  DeclareLocal(id);
  ScopedStatement();
  PopLocalsTo(nl, true);
  PatchHere(jend);
}

/* ---------------- expressions ---------------- */

namespace {
bool IsAssignmentToken(int tok) {
  switch (tok) {
    case '=':
    case TK_NEWSLOT:
    case TK_PLUSEQ:
    case TK_MINUSEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MODEQ:
      return true;
    default:
      return false;
  }
}
}  // namespace

void Compiler::Expression(ExpDesc& e, bool discard) {
  CheckStack();
  Ternary(e);
  if (!IsAssignmentToken(lex_.token)) return;
  int tok = lex_.token;
  ExpDesc result;
  AssignTo(e, tok, discard, result);
  e = result;
}

// Only `/>` closes an attribute list, so in `</ a = 1 > x = 1 }` the value is `1 > x`, and the `=`
// after it stands where the next attribute's name should. A value that can be assigned is
// assigned, as anywhere else.
void Compiler::AttributeValue(ExpDesc& e) {
  CheckStack();
  Ternary(e);
  if (!IsAssignmentToken(lex_.token)) return;
  switch (e.k) {
    case ExpDesc::LOCAL:
    case ExpDesc::FIELD:
    case ExpDesc::FIELDK:
    case ExpDesc::OUTER:
    case ExpDesc::GLOBAL: {
      int tok = lex_.token;
      ExpDesc result;
      AssignTo(e, tok, false, result);
      e = result;
      break;
    }
    default:
      break;
  }
}

void Compiler::AssignTo(ExpDesc& t, int tok, bool discard, ExpDesc& result) {
  switch (t.k) {
    case ExpDesc::LOCAL:
    case ExpDesc::FIELD:
    case ExpDesc::FIELDK:
    case ExpDesc::OUTER:
    case ExpDesc::GLOBAL:
      break;
    case ExpDesc::KINT:
    case ExpDesc::KFLOAT:
    case ExpDesc::KSTR:
    case ExpDesc::KBOOL:
    case ExpDesc::KNULL:
    default:
      Error("can't assign expression");
  }
  if (tok == TK_NEWSLOT && (t.k == ExpDesc::LOCAL || t.k == ExpDesc::OUTER)) Error("can't 'create' a local slot");
  Lex();
  uint8_t arith = 0;
  switch (tok) {
    case TK_PLUSEQ:
      arith = OP_ADD;
      break;
    case TK_MINUSEQ:
      arith = OP_SUB;
      break;
    case TK_MULEQ:
      arith = OP_MUL;
      break;
    case TK_DIVEQ:
      arith = OP_DIV;
      break;
    case TK_MODEQ:
      arith = OP_MOD;
      break;
    default:
      break;
  }
  if (t.k == ExpDesc::LOCAL) {
    ExpDesc rhs;
    Expression(rhs);
    if (arith) {
      if (arith == OP_ADD && rhs.k == ExpDesc::KINT) {
        Emit(OP_ADDI, t.r, t.r, 0, rhs.ival);
      } else if (arith == OP_SUB && rhs.k == ExpDesc::KINT) {
        Emit(OP_ADDI, t.r, t.r, 1, sq_isub(0, rhs.ival));
      } else {
        int rr = ToAnyReg(rhs);
        Emit(arith, t.r, t.r, rr);
        FreeExp(rhs);
      }
    } else {
      ExpToReg(rhs, t.r);
      FreeExp(rhs);
    }
    result = t;
    return;
  }
  // Non-local targets: compute the value into a register, then store. As for
  // a local, the target is read after the right side has run, so `a[0] -= a[0]--`
  // uses the value the right side left.
  int valreg;
  ExpDesc rhs;
  if (arith) {
    Expression(rhs);
    int rr = ToAnyReg(rhs);
    int cur = PushReg();
    ExpToReg(t, cur);
    if (IsTemp(rr)) {
      // The result replaces the right side's temporary, below the target's copy.
      Emit(arith, rr, cur, rr);
      FreeReg(cur);
      valreg = rr;
    } else {
      Emit(arith, cur, cur, rr);
      FreeExp(rhs);
      valreg = cur;
      rhs.k = ExpDesc::REG;
      rhs.r = cur;
    }
  } else {
    Expression(rhs);
    valreg = ToAnyReg(rhs);
  }
  switch (t.k) {
    case ExpDesc::FIELD:
      Emit(tok == TK_NEWSLOT ? OP_NEWSLOT : OP_SET, t.r, t.key, valreg);
      break;
    case ExpDesc::FIELDK:
      if (tok == TK_NEWSLOT) {
        int kr = PushReg();
        Emit(OP_LOAD, kr, 0, 0, t.key);
        Emit(OP_NEWSLOT, t.r, kr, valreg);
        FreeReg(kr);
      } else {
        Emit(OP_SETK, t.r, 0, valreg, t.key);
      }
      break;
    case ExpDesc::OUTER:
      Emit(OP_SETOUTER, valreg, 0, 0, t.key);
      break;
    case ExpDesc::GLOBAL:
      if (tok == TK_NEWSLOT) {
        int kr = PushReg();
        Emit(OP_LOAD, kr, 0, 0, t.key);
        Emit(OP_NEWSLOT, 0, kr, valreg);
        FreeReg(kr);
      } else {
        Emit(OP_SETGLOBAL, valreg, 0, 0, t.key);
      }
      break;
    default:
      break;
  }
  FreeExp(rhs);
  FreeExp(t);
  if (discard) {
    result.k = ExpDesc::VOID;
    return;
  }
  int r = PushReg();
  if (r != valreg) Emit(OP_MOVE, r, valreg);
  result.k = ExpDesc::REG;
  result.r = r;
}

void Compiler::Ternary(ExpDesc& e) {
  BinaryLevel(e, 0);
  if (lex_.token != '?') return;
  Lex();
  int jf = CondJumpIfFalse(e);
  ExpDesc a;
  Expression(a);
  ToNextReg(a);
  int r = a.r;
  int jend = Emit(OP_JMP);
  if (jf >= 0) PatchHere(jf);
  FreeReg(r);
  Expect(':');
  ExpDesc b;
  Expression(b);
  ToNextReg(b);
  if (b.r != r) Error("internal error: ternary registers");
  PatchHere(jend);
  e.k = ExpDesc::REG;
  e.r = r;
}

// Binary operator levels from loosest to tightest.
namespace levels {
enum { OR, AND, BOR, BXOR, BAND, EQ, CMP, SHIFT, ADD, MUL, COUNT };
}

// The level and opcode of binary operator tok, or -1 when tok is none.
static int BinaryOp(int tok, int& op) {
  using namespace levels;
  op = -1;
  switch (tok) {
    case TK_OR:
      return OR;
    case TK_AND:
      return AND;
    case '|':
      op = OP_BOR;
      return BOR;
    case '^':
      op = OP_BXOR;
      return BXOR;
    case '&':
      op = OP_BAND;
      return BAND;
    case TK_EQ:
      op = OP_EQ;
      return EQ;
    case TK_NE:
      op = OP_NE;
      return EQ;
    case TK_3WAYSCMP:
      op = OP_CMP3;
      return EQ;
    case '<':
      op = OP_LT;
      return CMP;
    case '>':
      op = OP_GT;
      return CMP;
    case TK_LE:
      op = OP_LE;
      return CMP;
    case TK_GE:
      op = OP_GE;
      return CMP;
    case TK_INSTANCEOF:
      op = OP_INSTANCEOF;
      return CMP;
    case TK_IN:
      op = OP_IN;
      return CMP;
    case TK_SHIFTL:
      op = OP_SHL;
      return SHIFT;
    case TK_SHIFTR:
      op = OP_SHR;
      return SHIFT;
    case TK_USHIFTR:
      op = OP_USHR;
      return SHIFT;
    case '+':
      op = OP_ADD;
      return ADD;
    case '-':
      op = OP_SUB;
      return ADD;
    case '*':
      op = OP_MUL;
      return MUL;
    case '/':
      op = OP_DIV;
      return MUL;
    case '%':
      op = OP_MOD;
      return MUL;
  }
  return -1;
}

// Operators at `level` or tighter, left to right. Precedence climbing: the
// native stack grows by one frame per tighter operator, not by one per level
// for every operand.
void Compiler::BinaryLevel(ExpDesc& e, int level) {
  Prefixed(e);
  for (;;) {
    int op;
    int oplevel = BinaryOp(lex_.token, op);
    if (oplevel < level) return;
    if (oplevel == levels::OR || oplevel == levels::AND) {
      Lex();
      ToNextReg(e);
      int r = e.r;
      int j = Emit(oplevel == levels::OR ? OP_JNZ : OP_JZ, r);
      FreeReg(r);
      ExpDesc rhs;
      BinaryLevel(rhs, oplevel + 1);
      ToNextReg(rhs);
      if (rhs.r != r) Error("internal error: logical operator registers");
      PatchHere(j);
      e.k = ExpDesc::REG;
      e.r = r;
      continue;
    }
    Lex();
    if (e.k != ExpDesc::LOCAL) ToNextReg(e);
    ExpDesc rhs;
    BinaryLevel(rhs, oplevel + 1);
    if (op == OP_ADD || op == OP_SUB) {
      if (rhs.k == ExpDesc::KINT) {
        FreeExp(e);
        int r = PushReg();
        Emit(OP_ADDI, r, e.r, op == OP_SUB, op == OP_ADD ? rhs.ival : sq_isub(0, rhs.ival));
        e.k = ExpDesc::REG;
        e.r = r;
        continue;
      }
    }
    bool iscmp = op == OP_LT || op == OP_GT || op == OP_LE || op == OP_GE || op == OP_EQ || op == OP_NE;
    if (iscmp && rhs.k == ExpDesc::KINT) {
      ExpDesc c;
      c.k = ExpDesc::CMP;
      c.op = op;
      c.r = e.r;
      c.kimm = true;
      c.ival = rhs.ival;
      e = c;
      continue;
    }
    if (rhs.k == ExpDesc::KINT && (op == OP_MUL || op == OP_DIV || op == OP_MOD || op == OP_BAND || op == OP_BOR ||
                                   op == OP_BXOR || op == OP_SHL || op == OP_SHR || op == OP_USHR)) {
      FreeExp(e);
      int r = PushReg();
      Emit(OP_ARITHI, r, e.r, op, rhs.ival);
      e.k = ExpDesc::REG;
      e.r = r;
      continue;
    }
    if (rhs.k == ExpDesc::KFLOAT && (op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV)) {
      int32_t bits;
      std::memcpy(&bits, &rhs.fval, 4);
      FreeExp(e);
      int r = PushReg();
      Emit(OP_ARITHF, r, e.r, op, bits);
      e.k = ExpDesc::REG;
      e.r = r;
      continue;
    }
    int rr = ToAnyReg(rhs);
    if (iscmp) {
      // Kept pending so a condition can become one compare-and-jump.
      ExpDesc c;
      c.k = ExpDesc::CMP;
      c.op = op;
      c.r = e.r;
      c.key = rr;
      e = c;
      continue;
    }
    FreeRegs(e.r, rr);
    int r = PushReg();
    Emit(op, r, e.r, rr);
    e.k = ExpDesc::REG;
    e.r = r;
  }
}

void Compiler::IncDec(ExpDesc& e, int amount, bool postfix) {
  switch (e.k) {
    case ExpDesc::LOCAL:
      if (postfix) {
        int r = PushReg();
        int pc = Emit(OP_MOVE, r, e.r);
        Emit(OP_ADDI, e.r, e.r, 0, amount);
        e.k = ExpDesc::REG;
        e.r = r;
        e.postpc = pc;
      } else {
        Emit(OP_ADDI, e.r, e.r, 0, amount);
      }
      return;
    case ExpDesc::FIELD:
    case ExpDesc::FIELDK:
    case ExpDesc::OUTER:
    case ExpDesc::GLOBAL:
      break;
    default:
      Error("can't '++' or '--' an expression");
  }
  int cur = PushReg();
  ExpToReg(e, cur);
  int nv = cur;
  if (postfix) {
    nv = PushReg();
    Emit(OP_ADDI, nv, cur, 0, amount);
  } else {
    Emit(OP_ADDI, cur, cur, 0, amount);
  }
  switch (e.k) {
    case ExpDesc::FIELD:
      Emit(OP_SET, e.r, e.key, nv);
      break;
    case ExpDesc::FIELDK:
      Emit(OP_SETK, e.r, 0, nv, e.key);
      break;
    case ExpDesc::OUTER:
      Emit(OP_SETOUTER, nv, 0, 0, e.key);
      break;
    case ExpDesc::GLOBAL:
      Emit(OP_SETGLOBAL, nv, 0, 0, e.key);
      break;
    default:
      break;
  }
  if (postfix) FreeReg(nv);
  FreeReg(cur);
  FreeExp(e);
  int r = PushReg();
  if (r != cur) Emit(OP_MOVE, r, cur);
  e.k = ExpDesc::REG;
  e.r = r;
}

void Compiler::Prefixed(ExpDesc& e) {
  CheckStack();
  int tok = lex_.token;
  switch (tok) {
    case '-':
    case '!':
    case '~':
    case TK_TYPEOF:
    case TK_CLONE:
    case TK_RESUME: {
      Lex();
      Prefixed(e);
      if (tok == '-' && e.k == ExpDesc::KINT) {
        e.ival = sq_isub(0, e.ival);
        return;
      }
      if (tok == '-' && e.k == ExpDesc::KFLOAT) {
        e.fval = -e.fval;
        return;
      }
      int r0 = ToAnyReg(e);
      FreeExp(e);
      int r = PushReg();
      uint8_t op = tok == '-'         ? OP_UNM
                   : tok == '!'       ? OP_NOT
                   : tok == '~'       ? OP_BNOT
                   : tok == TK_TYPEOF ? OP_TYPEOF
                   : tok == TK_CLONE  ? OP_CLONE
                                      : OP_RESUME;
      Emit(op, r, r0);
      e.k = ExpDesc::REG;
      e.r = r;
      e.basecall = false;
      return;
    }
    case TK_DELETE: {
      Lex();
      Prefixed(e);
      if (e.k == ExpDesc::FIELDK) {
        int kr = PushReg();
        Emit(OP_LOAD, kr, 0, 0, e.key);
        FreeReg(kr);
        FreeExp(e);
        int r = PushReg();
        Emit(OP_DELETE, r, e.r, kr);
        e.k = ExpDesc::REG;
        e.r = r;
        return;
      }
      if (e.k == ExpDesc::FIELD) {
        FreeExp(e);
        int r = PushReg();
        Emit(OP_DELETE, r, e.r, e.key);
        e.k = ExpDesc::REG;
        e.r = r;
        return;
      }
      if (e.k == ExpDesc::GLOBAL) {
        int kr = PushReg();
        Emit(OP_LOAD, kr, 0, 0, e.key);
        FreeReg(kr);
        int r = PushReg();
        Emit(OP_DELETE, r, 0, kr);
        e.k = ExpDesc::REG;
        e.r = r;
        return;
      }
      if (e.k == ExpDesc::LOCAL || e.k == ExpDesc::OUTER) Error("cannot delete an (outer) local");
      Error("can't delete an expression");
    }
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
      Lex();
      Prefixed(e);
      IncDec(e, tok == TK_PLUSPLUS ? 1 : -1, false);
      return;
    default:
      break;
  }
  Factor(e);
  Suffixes(e);
}

void Compiler::Identifier(ExpDesc& e, const std::string& name) {
  Value n = MakeStr(name);
  int li = FindLocal(fs_, n._unVal.pString);
  if (li >= 0) {
    e.k = ExpDesc::LOCAL;
    e.r = fs_->locals[(size_t)li].reg;
    return;
  }
  int oi = FindOuter(fs_, n);
  if (oi >= 0) {
    e.k = ExpDesc::OUTER;
    e.key = oi;
    return;
  }
  if (ss_->consttable._type == OT_TABLE) {
    Value c;
    if (_table(ss_->consttable)->Get(n, c)) {
      if (c._type == OT_TABLE) {
        // An enum is never a value of its own: only Name.member is.
        Expect('.');
        std::string member = ExpectIdentifier();
        Value m;
        if (!_table(c)->Get(MakeStr(member), m) || !Constant(e, m))
          Error("invalid constant [" + name + "." + member + "]");
        return;
      }
      if (Constant(e, c)) return;
    }
  }
  e.k = ExpDesc::GLOBAL;
  e.key = StringLiteral(name);
}

// Describes c as a literal; false for a type that has no literal form.
bool Compiler::Constant(ExpDesc& e, const Value& c) {
  switch (c._type) {
    case OT_INTEGER:
      e.k = ExpDesc::KINT;
      e.ival = c._unVal.nInteger;
      return true;
    case OT_FLOAT:
      e.k = ExpDesc::KFLOAT;
      e.fval = c._unVal.fFloat;
      return true;
    case OT_BOOL:
      e.k = ExpDesc::KBOOL;
      e.ival = c._unVal.nInteger;
      return true;
    case OT_STRING:
      e.k = ExpDesc::KSTR;
      e.key = StringLiteral(std::string(_string(c)->val, (size_t)_string(c)->len));
      return true;
    default:
      return false;
  }
}

void Compiler::Factor(ExpDesc& e) {
  switch (lex_.token) {
    case TK_STRING_LITERAL:
      e.k = ExpDesc::KSTR;
      e.key = StringLiteral(lex_.svalue);
      Lex();
      return;
    case TK_INTEGER:
      e.k = ExpDesc::KINT;
      e.ival = lex_.ivalue;
      Lex();
      return;
    case TK_FLOAT:
      e.k = ExpDesc::KFLOAT;
      e.fval = lex_.fvalue;
      Lex();
      return;
    case TK_NULL:
      e.k = ExpDesc::KNULL;
      Lex();
      return;
    case TK_TRUE:
    case TK_FALSE:
      e.k = ExpDesc::KBOOL;
      e.ival = lex_.token == TK_TRUE;
      Lex();
      return;
    case TK_IDENTIFIER: {
      std::string name = lex_.svalue;
      Lex();
      Identifier(e, name);
      return;
    }
    case TK_THIS:
      e.k = ExpDesc::LOCAL;
      e.r = 0;
      Lex();
      return;
    case TK_BASE:
      Lex();
      e.k = ExpDesc::REG;
      e.r = PushReg();
      Emit(OP_GETBASE, e.r);
      e.basecall = true;
      return;
    case TK_DOUBLE_COLON: {
      Lex();
      int r = PushReg();
      Emit(OP_LOADROOT, r);
      e.k = ExpDesc::FIELDK;
      e.r = r;
      e.key = StringLiteral(ExpectIdentifier());
      return;
    }
    case '(':
      Lex();
      CommaValue(e);
      Expect(')');
      if (e.k == ExpDesc::CMP) ToNextReg(e);
      return;
    case '[':
      ArrayConstructor(e);
      return;
    case '{':
      TableConstructor(e);
      return;
    case TK_FUNCTION:
      Lex();
      FunctionExpression(e, "", false);
      return;
    case '@':
      Lex();
      FunctionExpression(e, "", true);
      return;
    case TK_CLASS: {
      Lex();
      int r = PushReg();
      ClassBody(r);
      e.k = ExpDesc::REG;
      e.r = r;
      return;
    }
    default:
      Error("expression expected");
  }
}

void Compiler::Suffixes(ExpDesc& e) {
  for (;;) {
    switch (lex_.token) {
      case '.': {
        Lex();
        std::string name;
        if (lex_.token == TK_CONSTRUCTOR) {
          name = "constructor";
          Lex();
        } else {
          name = ExpectIdentifier();
        }
        bool bc = e.basecall;
        int o = ToAnyReg(e);
        e.k = ExpDesc::FIELDK;
        e.r = o;
        e.key = StringLiteral(name);
        e.basecall = bc;
        continue;
      }
      case '[': {
        if (lex_.prevnewline) return;  // a new statement starting with an array
        Lex();
        bool bc = e.basecall;
        int o = ToAnyReg(e);
        ExpDesc k;
        Expression(k);
        Expect(']');
        int kr = ToAnyReg(k);
        e.k = ExpDesc::FIELD;
        e.r = o;
        e.key = kr;
        e.basecall = bc;
        continue;
      }
      case TK_PLUSPLUS:
      case TK_MINUSMINUS: {
        if (lex_.prevnewline) return;
        int amount = lex_.token == TK_PLUSPLUS ? 1 : -1;
        Lex();
        IncDec(e, amount, true);
        return;
      }
      case '(':
        CallArgs(e);
        continue;
      default:
        return;
    }
  }
}

void Compiler::CallArgs(ExpDesc& e) {
  Lex();  // (
  int fr;
  if (e.k == ExpDesc::FIELDK || e.k == ExpDesc::FIELD) {
    bool bc = e.basecall;
    FreeExp(e);
    fr = PushReg();
    int tr = PushReg();
    if (bc) {
      if (e.k == ExpDesc::FIELDK)
        Emit(OP_GETK, fr, e.r, 0, e.key);
      else
        Emit(OP_GET, fr, e.r, e.key);
      Emit(OP_MOVE, tr, 0);
    } else if (e.k == ExpDesc::FIELDK) {
      Emit(OP_PREPCALLK, fr, e.r, 0, e.key);
    } else {
      Emit(OP_PREPCALL, fr, e.r, e.key);
    }
  } else {
    ToNextReg(e);
    fr = e.r;
    int tr = PushReg();
    Emit(OP_MOVE, tr, 0);
  }
  int nargs = 1;
  while (lex_.token != ')') {
    ExpDesc a;
    Expression(a);
    ToNextReg(a);
    ++nargs;
    // As between array elements, the comma between arguments is optional.
    if (lex_.token == ',') {
      Lex();
      if (lex_.token == ')') Error("expression expected, found ')'");
    }
  }
  Lex();
  Emit(OP_CALL, fr, fr, nargs);
  fs_->top = fr + 1;
  e.k = ExpDesc::REG;
  e.r = fr;
  e.basecall = false;
}

void Compiler::TableConstructor(ExpDesc& e) {
  Lex();  // {
  int t = PushReg();
  TableSlots(t, Emit(OP_NEWTABLE, t), '}');
  e.k = ExpDesc::REG;
  e.r = t;
}

// The slots up to `close` go into the table in register t, and their count becomes the size hint of the
// NEWTABLE at hintpc: 3.0.3 sizes an attribute block's table as it sizes a literal.
void Compiler::TableSlots(int t, int hintpc, int close) {
  const MemberIn where = close == '}' ? MemberIn::kTable : MemberIn::kAttributes;
  ++fs_->opentables;
  int n = 0;
  while (lex_.token != close) {
    // Deep inside nested tables a constant key is loaded after its value, so that each open table
    // holds one register instead of two.
    Member(where, fs_->opentables > kTablesKeyFirst, [&](int kr, int vr) { Emit(OP_NEWSLOT, t, kr, vr); });
    ++n;
    if (lex_.token == ',') Lex();
  }
  Lex();
  --fs_->opentables;
  fs_->proto->instructions[(size_t)hintpc].d = n;
}

// One member: `name = v`, `[expr] = v`, `"text": v`, `function name(...) {...}` or `constructor(...) {...}`
// (a function named constructor, in a table as in a class). store(kr, vr) emits what keeps it.
template <typename Store>
void Compiler::Member(MemberIn where, bool keylast, Store store) {
  auto value = [&](ExpDesc& v) {
    if (where == MemberIn::kAttributes)
      AttributeValue(v);
    else
      Expression(v);
  };
  int kr;
  ExpDesc v;
  if (lex_.token == TK_FUNCTION || lex_.token == TK_CONSTRUCTOR) {
    bool ctor = lex_.token == TK_CONSTRUCTOR;
    Lex();
    std::string name = ctor ? "constructor" : ExpectIdentifier();
    kr = PushReg();
    Emit(OP_LOAD, kr, 0, 0, StringLiteral(name));
    FunctionExpression(v, name, false);
  } else if (lex_.token == '[') {
    Lex();
    ExpDesc k;
    Expression(k);
    Expect(']');
    ToNextReg(k);
    kr = k.r;
    Expect('=');
    value(v);
  } else {
    int key;
    if (lex_.token == TK_STRING_LITERAL && where != MemberIn::kClass) {
      key = StringLiteral(lex_.svalue);
      Lex();
      Expect(':');
    } else {
      key = StringLiteral(ExpectIdentifier());
      Expect('=');
    }
    if (keylast) {
      value(v);
      int vr = ToAnyReg(v);
      kr = PushReg();
      Emit(OP_LOAD, kr, 0, 0, key);
      store(kr, vr);
      FreeReg(kr);
      FreeExp(v);
      return;
    }
    kr = PushReg();
    Emit(OP_LOAD, kr, 0, 0, key);
    value(v);
  }
  int vr = ToAnyReg(v);
  store(kr, vr);
  FreeExp(v);
  FreeReg(kr);
}

void Compiler::ArrayConstructor(ExpDesc& e) {
  Lex();  // [
  int a = PushReg();
  int hintpc = Emit(OP_NEWARRAY, a);
  int n = 0;
  while (lex_.token != ']') {
    ExpDesc v;
    Expression(v);
    int vr = ToAnyReg(v);
    Emit(OP_APPEND, a, vr);
    FreeExp(v);
    ++n;
    // As between table slots, the comma between elements is optional.
    if (lex_.token == ',') Lex();
  }
  Lex();
  fs_->proto->instructions[(size_t)hintpc].d = n;
  e.k = ExpDesc::REG;
  e.r = a;
}

void Compiler::FunctionExpression(ExpDesc& e, const std::string& name, bool lambda) {
  int first = fs_->top;
  int idx = CreateFunction(name, lambda);
  // Default values were left in temporaries from `first` up; the closure
  // instruction copies them, then they are released.
  int r = PushReg();
  Emit(OP_CLOSURE, r, 0, 0, idx);
  if (r != first) {
    fs_->top = first;
    int nr = PushReg();
    Emit(OP_MOVE, nr, r);
    r = nr;
  }
  e.k = ExpDesc::REG;
  e.r = r;
}

int Compiler::CreateFunction(const std::string& name, bool lambda) {
  CheckStack();
  if (++funcdepth_ > kMaxFunctionNesting) Error("script too deeply nested");
  Expect('(');
  FuncState fs;
  fs.parent = fs_;
  fs.proto = new SQFunctionProto();
  fs.holder = Value(OT_FUNCPROTO, fs.proto);
  fs.proto->sourcename = MakeStr(source_);
  fs.proto->name = name.empty() ? Value() : MakeStr(name);
  FuncState* parent = fs_;
  fs_ = &fs;
  fs.proto->parameters.push_back(MakeStr("this"));
  DeclareLocal("this");
  bool hasdefaults = false;
  while (lex_.token != ')') {
    if (lex_.token == TK_VARPARAMS) {
      if (hasdefaults) Error("function with default parameters cannot have variable number of parameters");
      Lex();
      fs.proto->varparams = true;
      fs.hasvarparams = true;
      if (lex_.token != ')') Error("expected ')'");
      break;
    }
    std::string pn = ExpectIdentifier();
    fs.proto->parameters.push_back(MakeStr(pn));
    DeclareLocal(pn);
    if (lex_.token == '=') {
      Lex();
      hasdefaults = true;
      // Default values are evaluated where the function is created.
      fs_ = parent;
      ExpDesc dv;
      Expression(dv);
      ToNextReg(dv);
      fs_ = &fs;
      fs.proto->defaultparams.push_back(dv.r);
    } else if (hasdefaults) {
      Error("expected '='");
    }
    // A comma may end the list: `function f(a,)`.
    if (lex_.token == ',') {
      Lex();
    } else if (lex_.token != ')') {
      Error("expected ')' or ','");
    }
  }
  Lex();
  if (fs.proto->varparams) DeclareLocal("vargv");
  if (lambda) {
    ExpDesc body;
    Expression(body);
    int r = ToAnyReg(body);
    TailCallInto(body, r);  // a lambda's body returns as `return` does
    Emit(OP_RETURN, r, 1);
    FreeExp(body);
    // A lambda holds no statement: all its code is on the line where its body ends.
    fs.proto->lineinfos.assign(1, SQLineInfo{EndLine(), 0});
  } else {
    // The body is one statement: usually a block, but a bare statement is accepted.
    fs.body = lex_.token == '{';
    Statement();
    MarkLine(EndLine(), true);
    Emit(OP_RETURN, 0, 0);
  }
  PopLocalsTo(0, false);
  fs.proto->stacksize = fs.maxstack + 1;
  fs_ = parent;
  --funcdepth_;
  int idx = (int)parent->proto->functions.size();
  parent->proto->functions.push_back(fs.holder);
  return idx;
}

}  // namespace

bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const char* sourcename, bool raiseerror,
                      Value& out) {
  Compiler c(v, rd, up, sourcename);
  std::string err;
  SQInteger line = 0, col = 0;
  if (c.Compile(out, err, line, col)) return true;
  if (raiseerror && v->ss->compilererrorhandler)
    v->ss->compilererrorhandler(v, err.c_str(), sourcename ? sourcename : "", line, col);
  // The position goes to the compiler error handler only; the raised text is the bare message.
  v->lasterror = v->ss->Str(err.c_str());
  return false;
}

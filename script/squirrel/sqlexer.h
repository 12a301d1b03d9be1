// Tokeniser for script source. Reads bytes through a callback so files,
// buffers and streams share one path.
#pragma once

#include <string>

#include "script/squirrel/squirrel.h"

enum SQToken {
  TK_EOS = 0,
  // single-character tokens use their own byte value (1..255)
  TK_IDENTIFIER = 256,
  TK_STRING_LITERAL,
  TK_INTEGER,
  TK_FLOAT,
  TK_BASE,
  TK_DELETE,
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_SWITCH,
  TK_ARROW,
  TK_AND,
  TK_OR,
  TK_IF,
  TK_ELSE,
  TK_WHILE,
  TK_BREAK,
  TK_FOR,
  TK_DO,
  TK_NULL,
  TK_FOREACH,
  TK_IN,
  TK_NEWSLOT,
  TK_MODULO,
  TK_LOCAL,
  TK_CLONE,
  TK_FUNCTION,
  TK_RETURN,
  TK_TYPEOF,
  TK_UMINUS,
  TK_PLUSEQ,
  TK_MINUSEQ,
  TK_CONTINUE,
  TK_YIELD,
  TK_TRY,
  TK_CATCH,
  TK_THROW,
  TK_SHIFTL,
  TK_SHIFTR,
  TK_RESUME,
  TK_DOUBLE_COLON,
  TK_CASE,
  TK_DEFAULT,
  TK_THIS,
  TK_PLUSPLUS,
  TK_MINUSMINUS,
  TK_3WAYSCMP,
  TK_USHIFTR,
  TK_CLASS,
  TK_EXTENDS,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_VARPARAMS,
  TK_TRUE,
  TK_FALSE,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_ATTR_OPEN,
  TK_ATTR_CLOSE,
  TK_STATIC,
  TK_ENUM,
  TK_CONST
};

struct SQLexError {
  std::string msg;
  SQInteger line;
  SQInteger column;
};

class SQLexer {
 public:
  SQLexer(SQLEXREADFUNC rd, SQUserPointer up);
  int Lex();  // next token; throws SQLexError

  int token = 0;
  bool prevnewline = false;  // a line break (not one inside a block comment) preceded the current token
  int prevtoken = 0;         // the token before the current one
  std::string svalue;        // identifier or string contents
  SQInteger ivalue = 0;
  SQFloat fvalue = 0;
  SQInteger line = 1;  // of the current read position
  SQInteger column = 0;
  SQInteger tokline = 1;  // where the current token starts
  SQInteger tokcolumn = 1;
  SQInteger prevtokline = 1;  // where the previous token ends
  // At the end of the text, which is no token: whether a line break came before the last token or
  // line break there (the end itself counts as following the last of them).
  bool endnewline = false;

  [[noreturn]] void Error(const std::string& msg);
  static const char* TokenText(int tok);

 private:
  void Next();
  void ReadString(int delim, bool verbatim);
  void ReadNumber();
  void ReadIdentifier();
  void SkipBlockComment();
  SQLEXREADFUNC rd_;
  SQUserPointer up_;
  int cur_ = 0;
  bool eof_ = false;
};

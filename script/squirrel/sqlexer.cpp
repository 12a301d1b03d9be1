/*
 * Turns source bytes into tokens for the parser, reading one byte at a time through the caller's
 * callback. cur_ always holds the next unread byte, and 0 marks the end of input, so a zero byte
 * in the source also ends it. Lex skips blanks and comments, picks a case from cur_, and leaves
 * the token number in token with its payload in svalue, ivalue or fvalue. It also records line,
 * column and line-break facts for the parser. The keyword table serves both ReadIdentifier (text
 * to token) and TokenText (token to text).
 */
#include "script/squirrel/sqlexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Pairs a keyword's spelling with its token number; the table is searched linearly in both
// directions.
struct Keyword {
  const char* text;
  int tok;
};
const Keyword kKeywords[] = {
    {"while", TK_WHILE},
    {"do", TK_DO},
    {"if", TK_IF},
    {"else", TK_ELSE},
    {"break", TK_BREAK},
    {"continue", TK_CONTINUE},
    {"return", TK_RETURN},
    {"null", TK_NULL},
    {"function", TK_FUNCTION},
    {"local", TK_LOCAL},
    {"for", TK_FOR},
    {"foreach", TK_FOREACH},
    {"in", TK_IN},
    {"typeof", TK_TYPEOF},
    {"base", TK_BASE},
    {"delete", TK_DELETE},
    {"try", TK_TRY},
    {"catch", TK_CATCH},
    {"throw", TK_THROW},
    {"clone", TK_CLONE},
    {"yield", TK_YIELD},
    {"resume", TK_RESUME},
    {"switch", TK_SWITCH},
    {"case", TK_CASE},
    {"default", TK_DEFAULT},
    {"this", TK_THIS},
    {"class", TK_CLASS},
    {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF},
    {"true", TK_TRUE},
    {"false", TK_FALSE},
    {"static", TK_STATIC},
    {"enum", TK_ENUM},
    {"const", TK_CONST},
};
}  // namespace

// Reads the first byte so that cur_ already holds the lookahead when Lex is first called.
SQLexer::SQLexer(SQLEXREADFUNC rd, SQUserPointer up) : rd_(rd), up_(up) { Next(); }

// Once the reader has returned 0, later calls never call it again and keep cur_ at 0.
void SQLexer::Next() {
  if (eof_) {
    cur_ = 0;
    return;
  }
  SQInteger c = rd_(up_);
  if (c == 0) {
    eof_ = true;
    cur_ = 0;
    ++column;  // the end of input sits one past the last character
    return;
  }
  // Going through unsigned char maps bytes above 0x7F to 128..255, the same values
  // single-character tokens use, so none comes out as 0 or negative.
  cur_ = (int)(unsigned char)c;
  ++column;
}

// Errors point where the lexer stands: just past the token that failed, or at the
// character a token could not be read from.
void SQLexer::Error(const std::string& msg) { throw SQLexError{msg, line, column}; }

// Names a token for error messages. Operators come from the switch, keywords from the table, and
// any other value becomes the one-byte string of that value: '+' gives "+". That last case reuses
// one thread_local buffer, so its text is overwritten by the next such call on the same thread.
const char* SQLexer::TokenText(int tok) {
  switch (tok) {
    case TK_IDENTIFIER:
      return "IDENTIFIER";
    case TK_STRING_LITERAL:
      return "STRING_LITERAL";
    case TK_INTEGER:
      return "INTEGER";
    case TK_FLOAT:
      return "FLOAT";
    case TK_EOS:
      return "end of script";
    case TK_EQ:
      return "==";
    case TK_NE:
      return "!=";
    case TK_LE:
      return "<=";
    case TK_GE:
      return ">=";
    case TK_AND:
      return "&&";
    case TK_OR:
      return "||";
    case TK_NEWSLOT:
      return "<-";
    case TK_PLUSEQ:
      return "+=";
    case TK_MINUSEQ:
      return "-=";
    case TK_MULEQ:
      return "*=";
    case TK_DIVEQ:
      return "/=";
    case TK_MODEQ:
      return "%=";
    case TK_SHIFTL:
      return "<<";
    case TK_SHIFTR:
      return ">>";
    case TK_USHIFTR:
      return ">>>";
    case TK_DOUBLE_COLON:
      return "::";
    case TK_PLUSPLUS:
      return "++";
    case TK_MINUSMINUS:
      return "--";
    case TK_3WAYSCMP:
      return "<=>";
    case TK_VARPARAMS:
      return "...";
    case TK_ATTR_OPEN:
      return "</";
    case TK_ATTR_CLOSE:
      return "/>";
    default:
      break;
  }
  for (const Keyword& k : kKeywords)
    if (k.tok == tok) return k.text;
  static thread_local char buf[2];
  buf[0] = (char)tok;
  buf[1] = 0;
  return buf;
}

void SQLexer::SkipBlockComment() {
  for (;;) {
    if (cur_ == 0) Error("missing \"*/\" in comment");
    if (cur_ == '*') {
      Next();
      if (cur_ == '/') {
        Next();
        return;
      }
      continue;
    }
    // The line count goes on, but for the statement around it the comment is
    // no line break, and columns keep counting from the line it opened on.
    if (cur_ == '\n') ++line;
    Next();
  }
}

// Each pass of the loop refreshes tokline and tokcolumn, so they end on the token's first byte
// after any blanks and comments. newlines counts only the breaks skipped during this call.
int SQLexer::Lex() {
  const bool newlinebefore = prevnewline;
  int newlines = 0;
  prevtoken = token;
  prevtokline = line;
  prevnewline = false;
  for (;;) {
    tokline = line;
    tokcolumn = column;
    switch (cur_) {
      case 0:
        // Set once, at the first end of input. With no breaks before the end, it repeats whether a
        // break preceded the last token; otherwise it tells whether the final break followed
        // another. So "a\n" gives false and "a\n\n" gives true.
        if (token != TK_EOS) endnewline = newlines == 0 ? newlinebefore : newlines > 1;
        return token = TK_EOS;
      case '\n':
        ++line;
        // Reset to 0 because Next will raise it to 1 for the first byte of the new line.
        column = 0;
        prevnewline = true;
        ++newlines;
        Next();
        continue;
      case ' ':
      case '\t':
      case '\r':
      case '\f':
      case '\v':
        Next();
        continue;
      // Stops at the newline rather than consuming it, so the '\n' case still counts the line.
      case '#':
        while (cur_ != '\n' && cur_ != 0) Next();
        continue;
      // One '/' can start a block comment, a line comment, "/=", "/>" or plain division.
      case '/':
        Next();
        if (cur_ == '*') {
          Next();
          SkipBlockComment();
          continue;
        }
        if (cur_ == '/') {
          while (cur_ != '\n' && cur_ != 0) Next();
          continue;
        }
        if (cur_ == '=') {
          Next();
          return token = TK_DIVEQ;
        }
        if (cur_ == '>') {
          Next();
          return token = TK_ATTR_CLOSE;
        }
        return token = '/';
      case '=':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_EQ;
        }
        return token = '=';
      // Longer forms are tried first: "<=>" is checked after "<=" has matched, before falling back
      // to TK_LE.
      case '<':
        Next();
        if (cur_ == '=') {
          Next();
          if (cur_ == '>') {
            Next();
            return token = TK_3WAYSCMP;
          }
          return token = TK_LE;
        }
        if (cur_ == '-') {
          Next();
          return token = TK_NEWSLOT;
        }
        if (cur_ == '<') {
          Next();
          return token = TK_SHIFTL;
        }
        if (cur_ == '/') {
          Next();
          return token = TK_ATTR_OPEN;
        }
        return token = '<';
      case '>':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_GE;
        }
        if (cur_ == '>') {
          Next();
          if (cur_ == '>') {
            Next();
            return token = TK_USHIFTR;
          }
          return token = TK_SHIFTR;
        }
        return token = '>';
      case '!':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_NE;
        }
        return token = '!';
      // '@' starts a verbatim string only when a '"' follows at once; otherwise it is a token of
      // its own.
      case '@':
        Next();
        if (cur_ == '"') {
          ReadString('"', true);
          return token = TK_STRING_LITERAL;
        }
        return token = '@';
      case '"':
      // Single quotes make a character constant: exactly one byte after escapes, returned as an
      // integer. For example, '\n' gives 10 and 'ab' fails.
      case '\'': {
        int d = cur_;
        ReadString(d, false);
        if (d == '\'') {
          if (svalue.empty()) Error("empty constant");
          if (svalue.size() > 1) Error("constant too long");
          // Going through signed char makes bytes above 0x7F negative: '\xFF' gives -1.
          ivalue = (SQInteger)(signed char)svalue[0];
          return token = TK_INTEGER;
        }
        return token = TK_STRING_LITERAL;
      }
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case ';':
      case ',':
      case '?':
      case '^':
      case '~': {
        int t = cur_;
        Next();
        return token = t;
      }
      // "..." is the only multi-dot token, and ".." is an error. ".5" lexes as '.' followed by the
      // integer 5.
      case '.':
        Next();
        if (cur_ != '.') return token = '.';
        Next();
        if (cur_ != '.') Error("invalid token '..'");
        Next();
        return token = TK_VARPARAMS;
      case '&':
        Next();
        if (cur_ == '&') {
          Next();
          return token = TK_AND;
        }
        return token = '&';
      case '|':
        Next();
        if (cur_ == '|') {
          Next();
          return token = TK_OR;
        }
        return token = '|';
      case ':':
        Next();
        if (cur_ == ':') {
          Next();
          return token = TK_DOUBLE_COLON;
        }
        return token = ':';
      case '*':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_MULEQ;
        }
        return token = '*';
      case '%':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_MODEQ;
        }
        return token = '%';
      case '-':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_MINUSEQ;
        }
        if (cur_ == '-') {
          Next();
          return token = TK_MINUSMINUS;
        }
        return token = '-';
      case '+':
        Next();
        if (cur_ == '=') {
          Next();
          return token = TK_PLUSEQ;
        }
        if (cur_ == '+') {
          Next();
          return token = TK_PLUSPLUS;
        }
        return token = '+';
      default:
        // A digit always starts a number, so identifiers can only begin with a letter or
        // underscore.
        if (cur_ >= '0' && cur_ <= '9') {
          ReadNumber();
          return token;
        }
        if ((cur_ >= 'a' && cur_ <= 'z') || (cur_ >= 'A' && cur_ <= 'Z') || cur_ == '_') {
          ReadIdentifier();
          return token;
        }
        // Only control bytes other than the blanks handled above reach this check; 0 never does,
        // since it has its own case.
        if (cur_ < ' ' || cur_ == 0x7F) Error("unexpected character(control)");
        {
          // Any other byte the language has no use for ('$', '`', '\\', bytes above 0x7F) is a
          // token of its own: the parser rejects it where it stands.
          int c = cur_;
          Next();
          return token = c;
        }
    }
  }
}

// Compares whole words against keywords only after collecting them, so "iffy" is an identifier
// while "if" is a keyword.
void SQLexer::ReadIdentifier() {
  svalue.clear();
  while ((cur_ >= 'a' && cur_ <= 'z') || (cur_ >= 'A' && cur_ <= 'Z') || cur_ == '_' || (cur_ >= '0' && cur_ <= '9')) {
    svalue.push_back((char)cur_);
    Next();
  }
  for (const Keyword& k : kKeywords) {
    if (svalue == k.text) {
      token = k.tok;
      return;
    }
  }
  token = TK_IDENTIFIER;
}

// Returns -1 for a byte that is not a hex digit, which is what ends the digit loops.
static int HexVal(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// With a leading '0', an 'x' selects hex and a digit 0..7 selects octal. Anything else carries on
// as decimal with s holding "0": "07" is octal 7, "078" fails, "09" is decimal 9, and "0.5" is a
// float.
void SQLexer::ReadNumber() {
  std::string s;
  bool isfloat = false;
  if (cur_ == '0') {
    s.push_back('0');
    Next();
    if (cur_ == 'x' || cur_ == 'X') {
      Next();
      uint32_t v = 0;
      int n = 0;
      while (HexVal(cur_) >= 0) {
        v = (v << 4) | (uint32_t)HexVal(cur_);
        ++n;
        Next();
      }
      // A bare "0x" reads as 0, as older scripts expect.
      if (n > 8) Error("too many digits for an Hex number");
      ivalue = (SQInteger)v;
      token = TK_INTEGER;
      return;
    }
    if (cur_ >= '0' && cur_ <= '7') {
      uint32_t v = 0;
      while (cur_ >= '0' && cur_ <= '9') {
        if (cur_ > '7') Error("invalid octal number");
        v = v * 8u + (uint32_t)(cur_ - '0');
        Next();
      }
      ivalue = (SQInteger)v;
      token = TK_INTEGER;
      return;
    }
  }
  while (cur_ >= '0' && cur_ <= '9') {
    s.push_back((char)cur_);
    Next();
  }
  // A '.' makes the literal a float even when no digits follow: "1." is 1.0.
  if (cur_ == '.') {
    isfloat = true;
    s.push_back('.');
    Next();
    while (cur_ >= '0' && cur_ <= '9') {
      s.push_back((char)cur_);
      Next();
    }
  }
  // An 'e' after the digits commits to an exponent, so "1e" and "1e+" fail instead of splitting
  // into a number and an identifier.
  if (cur_ == 'e' || cur_ == 'E') {
    isfloat = true;
    s.push_back('e');
    Next();
    if (cur_ == '+' || cur_ == '-') {
      s.push_back((char)cur_);
      Next();
    }
    if (!(cur_ >= '0' && cur_ <= '9')) Error("exponent expected");
    while (cur_ >= '0' && cur_ <= '9') {
      s.push_back((char)cur_);
      Next();
    }
  }
  if (isfloat) {
    // s holds only digits, '.', 'e' and an optional sign, so strtod reads all of it; a value too
    // large for a double comes back as HUGE_VAL.
    fvalue = (SQFloat)std::strtod(s.c_str(), nullptr);
    token = TK_FLOAT;
    return;
  }
  // Integer literals of any base and length keep their value modulo 2^32 (4294967297 is 1).
  uint32_t v = 0;
  for (char ch : s) v = v * 10u + (uint32_t)(ch - '0');
  ivalue = (SQInteger)v;
  token = TK_INTEGER;
}

// Entered with cur_ on the opening delimiter. Verbatim strings keep backslashes and newlines
// literally and write a delimiter by doubling it; other strings reject newlines and translate
// escapes.
void SQLexer::ReadString(int delim, bool verbatim) {
  svalue.clear();
  Next();  // opening quote
  for (;;) {
    if (cur_ == 0) Error("unfinished string");
    if (cur_ == delim) {
      Next();
      // In a verbatim string a doubled delimiter stands for one: @"a""b" holds a"b.
      if (verbatim && cur_ == delim) {
        svalue.push_back((char)delim);
        Next();
        continue;
      }
      return;
    }
    // Lex's own newline case never sees bytes inside a string, so line and column are kept up to
    // date here.
    if (cur_ == '\n') {
      if (!verbatim) Error("newline in a constant");
      ++line;
      column = 0;
      svalue.push_back('\n');
      Next();
      continue;
    }
    if (cur_ == '\\' && !verbatim) {
      Next();
      switch (cur_) {
        case 't':
          svalue.push_back('\t');
          Next();
          break;
        case 'a':
          svalue.push_back('\a');
          Next();
          break;
        case 'b':
          svalue.push_back('\b');
          Next();
          break;
        case 'n':
          svalue.push_back('\n');
          Next();
          break;
        case 'r':
          svalue.push_back('\r');
          Next();
          break;
        case 'v':
          svalue.push_back('\v');
          Next();
          break;
        case 'f':
          svalue.push_back('\f');
          Next();
          break;
        case '0':
          svalue.push_back('\0');
          Next();
          break;
        case '\\':
          svalue.push_back('\\');
          Next();
          break;
        case '"':
          svalue.push_back('"');
          Next();
          break;
        case '\'':
          svalue.push_back('\'');
          Next();
          break;
        // Reads up to four hex digits and keeps only the low byte: "\x41" gives 'A', and "\x4142"
        // gives 0x42, 'B'.
        case 'x': {
          Next();
          int v = 0, n = 0;
          // Up to four digits, truncated to one byte.
          while (n < 4 && HexVal(cur_) >= 0) {
            v = (v << 4) | HexVal(cur_);
            ++n;
            Next();
          }
          if (n == 0) Error("hexadecimal number expected");
          svalue.push_back((char)v);
          break;
        }
        default:
          // Escapes outside the listed set fail rather than pass the backslash through.
          Error("unrecognised escaper char");
      }
      continue;
    }
    svalue.push_back((char)cur_);
    Next();
  }
}

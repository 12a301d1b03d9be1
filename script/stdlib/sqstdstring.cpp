// The string library: format, strip/lstrip/rstrip, split and the regexp class.
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdrex.h"
#include "script/stdlib/sqstdstream.h"

namespace {

// The address of this byte, not its value, is the regexp class's type tag. GetRegex checks `this`
// against it, so a method called on an instance of another class fails instead of casting a
// foreign pointer.
const char kRegexTag = 0;

// Space and bytes 9 to 13 (tab through carriage return). Callers pass bytes cast to unsigned char
// so that bytes above 127 never count as space.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
// The printf flag characters. Any of them also disables the to_chars shortcut for %f, because '+',
// '-', ' ', '#' or '0' change how the number is written.
bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Formats into `out`. Width and precision take at most two digits each, which
// bounds every single conversion to a small fixed buffer.
SQRESULT Format(HSQUIRRELVM v, SQInteger fmtidx, std::string& out) {
  // Values follow the format string, so a relative index must become absolute.
  if (fmtidx < 0) fmtidx = sq_gettop(v) + fmtidx + 1;
  const char* fmt;
  if (SQ_FAILED(sq_getstring(v, fmtidx, &fmt))) return sq_throwerror(v, "the format must be a string");
  SQInteger fmtlen = sq_getsize(v, fmtidx);
  // Values sit from fmtidx + 1 up to top. Each conversion consumes one value; "%%" consumes none.
  SQInteger top = sq_gettop(v);
  SQInteger nparam = fmtidx + 1;
  out.clear();
  out.reserve((size_t)fmtlen + 16);
  SQInteger i = 0;
  while (i < fmtlen) {
    // The scan is bounded by fmtlen, not by a terminator, so zero bytes inside the format are
    // copied through literally.
    const char* pct = (const char*)memchr(fmt + i, '%', (size_t)(fmtlen - i));
    if (!pct) {
      out.append(fmt + i, (size_t)(fmtlen - i));
      break;
    }
    out.append(fmt + i, (size_t)(pct - (fmt + i)));
    i = pct - fmt + 1;
    if (i < fmtlen && fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Up to kMaxSpec characters of flags, width and precision sit between the
    // '%' and the conversion; width and precision take two digits at most.
    constexpr size_t kMaxSpec = 20;
    // Worst case: '%' plus 20 flags (the flag loop stops once sl exceeds kMaxSpec), two width
    // digits, '.', two precision digits, the conversion letter and the terminator. That is 28
    // bytes, exactly kMaxSpec + 8.
    char cspec[kMaxSpec + 8];
    size_t sl = 0;
    cspec[sl++] = '%';
    bool left = false;
    // Records whether any flag is present before the loop consumes them.
    const bool flags = i < fmtlen && IsFlag(fmt[i]);
    while (i < fmtlen && IsFlag(fmt[i])) {
      if (sl > kMaxSpec) return sq_throwerror(v, "format too long");
      if (fmt[i] == '-') left = true;
      cspec[sl++] = fmt[i++];
    }
    // A precision of -1 means none was given. The %f shortcut then uses 6, as printf does.
    int width = 0, precision = -1, digits = 0;
    while (i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9') {
      if (++digits > 2) return sq_throwerror(v, "width format too long");
      width = width * 10 + (fmt[i] - '0');
      cspec[sl++] = fmt[i++];
    }
    if (i < fmtlen && fmt[i] == '.') {
      cspec[sl++] = fmt[i++];
      precision = 0;
      digits = 0;
      while (i < fmtlen && fmt[i] >= '0' && fmt[i] <= '9') {
        if (++digits > 2) return sq_throwerror(v, "precision format too long");
        precision = precision * 10 + (fmt[i] - '0');
        cspec[sl++] = fmt[i++];
      }
    }
    // Counts only the characters after '%', so 20 flags alone pass while any further width or
    // precision characters fail.
    if (sl - 1 > kMaxSpec) return sq_throwerror(v, "format too long");
    // A missing value is reported before the conversion letter is looked at,
    // so a lone '%' at the end with nothing to format is a missing value.
    if (nparam > top) return sq_throwerror(v, "not enough paramters for the given format string");
    if (i >= fmtlen) return sq_throwerror(v, "invalid format");
    char conv = fmt[i++];
    // strchr would find the terminator for a zero byte, so conv == 0 is rejected explicitly.
    if (!strchr("diouxXcseEfgG", conv) || conv == 0) return sq_throwerror(v, "invalid format");
    // Width and precision are below 100 and floats of magnitude 1e30 or more take the separate
    // buffer. Every other conversion therefore fits in 256 bytes; a float just under 1e30 with 99
    // decimals needs about 131.
    char buf[256];
    int n = 0;
    switch (conv) {
      case 's': {
        const char* s;
        // Only a value whose type is string is accepted for %s.
        if (SQ_FAILED(sq_getstring(v, nparam, &s)) || sq_gettype(v, nparam) != OT_STRING)
          return sq_throwerror(v, "string expected for the specified format");
        // The text ends at its first zero byte, as a C string would.
        size_t slen = strnlen(s, (size_t)sq_getsize(v, nparam));
        // Precision cuts the text and width pads it, on the left unless '-' was given. For
        // example, "%5.3s" of "hello" gives "  hel".
        if (precision >= 0 && (size_t)precision < slen) slen = (size_t)precision;
        size_t pad = (size_t)width > slen ? (size_t)width - slen : 0;
        if (!left) out.append(pad, ' ');
        out.append(s, slen);
        if (left) out.append(pad, ' ');
        ++nparam;
        continue;
      }
      case 'd':
      case 'i':
      case 'c':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        // Floats are accepted too; sq_getinteger converts them to an integer.
        SQObjectType t = sq_gettype(v, nparam);
        if (t != OT_INTEGER && t != OT_FLOAT) return sq_throwerror(v, "integer expected for the specified format");
        SQInteger x = 0;
        sq_getinteger(v, nparam, &x);
        if ((conv == 'd' || conv == 'i') && sl == 1) {
          // A bare %d, by far the most common, is written without printf.
          char digits[16];
          // Casts to int like the snprintf path below, so both paths print the same digits for any
          // value. Sixteen bytes hold the longest int, which is 11 characters.
          auto r = std::to_chars(digits, digits + sizeof digits, (int)x);
          out.append(digits, (size_t)(r.ptr - digits));
          ++nparam;
          continue;
        }
        cspec[sl++] = conv;
        cspec[sl] = 0;
        if (conv == 'd' || conv == 'i')
          n = snprintf(buf, sizeof buf, cspec, (int)x);
        else if (conv == 'c')
          n = snprintf(buf, sizeof buf, cspec, (int)(unsigned char)x);
        else
          n = snprintf(buf, sizeof buf, cspec, (unsigned int)x);
        break;
      }
      default: {
        SQObjectType t = sq_gettype(v, nparam);
        if (t != OT_INTEGER && t != OT_FLOAT) return sq_throwerror(v, "float expected for the specified format");
        SQFloat f;
        sq_getfloat(v, nparam, &f);
        // Without flags the only padding is spaces on the left, which the shortcut adds itself.
        // Infinities, NaN and magnitudes of 1e30 or more go to snprintf.
        if (conv == 'f' && !flags && std::isfinite(f) && f < 1e30f && f > -1e30f) {
          // Plain %W.Pf: to_chars gives printf's exact digits without its cost.
          char digits[192];
          auto r = std::to_chars(digits, digits + sizeof digits, (double)f, std::chars_format::fixed,
                                 precision < 0 ? 6 : precision);
          // If to_chars fails, the code falls through to snprintf with the same spec.
          if (r.ec == std::errc()) {
            size_t len = (size_t)(r.ptr - digits);
            if ((size_t)width > len) out.append((size_t)width - len, ' ');
            out.append(digits, len);
            ++nparam;
            continue;
          }
        }
        cspec[sl++] = conv;
        cspec[sl] = 0;
        if (conv == 'f' && (f > 1e30f || f < -1e30f)) {
          // %f of a huge float needs up to 39 integer digits plus 99 decimals.
          std::vector<char> big(256 + 160);
          n = snprintf(big.data(), big.size(), cspec, (double)f);
          if (n > 0) out.append(big.data(), (size_t)n);
          ++nparam;
          continue;
        }
        n = snprintf(buf, sizeof buf, cspec, (double)f);
        break;
      }
    }
    // snprintf returns the length it wanted, which could exceed buf, so only what it actually
    // stored is appended. A negative result appends nothing.
    if (n > 0) out.append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
    ++nparam;
  }
  return SQ_OK;
}

SQInteger str_format(HSQUIRRELVM v) {
  std::string out;
  // The format string is the first argument after `this`, at stack slot 2.
  if (SQ_FAILED(Format(v, 2, out))) return SQ_ERROR;
  sq_pushstring(v, out.data(), (SQInteger)out.size());
  return 1;
}

// Sets [b, e) to the untrimmed part of s. A string of only spaces gives b == e, and the script
// then gets an empty string.
void Trim(const char* s, SQInteger len, bool front, bool back, SQInteger& b, SQInteger& e) {
  b = 0;
  e = len;
  if (front)
    while (b < e && IsSpace((unsigned char)s[b])) ++b;
  if (back)
    while (e > b && IsSpace((unsigned char)s[e - 1])) --e;
}

template <bool Front, bool Back>
SQInteger str_strip(HSQUIRRELVM v) {
  const char* s;
  // The ".s" typemask has already ensured a string, so the result is not checked.
  sq_getstring(v, 2, &s);
  SQInteger b, e;
  Trim(s, sq_getsize(v, 2), Front, Back, b, e);
  sq_pushstring(v, s + b, e - b);
  return 1;
}

// Runs of separators count as one and separators at either end give no empty
// strings, as strtok does.
SQInteger str_split(HSQUIRRELVM v) {
  const char *s, *seps;
  sq_getstring(v, 2, &s);
  sq_getstring(v, 3, &seps);
  SQInteger len = sq_getsize(v, 2), nseps = sq_getsize(v, 3);
  if (nseps == 0) return sq_throwerror(v, "empty separators string");
  bool sep[256] = {};
  // Separators are single bytes, and repeating one in the set changes nothing. For example,
  // split("a,,b,", ",") gives ["a", "b"].
  for (SQInteger k = 0; k < nseps; ++k) sep[(unsigned char)seps[k]] = true;
  sq_newarray(v, 0);
  SQInteger i = 0;
  while (i < len) {
    while (i < len && sep[(unsigned char)s[i]]) ++i;
    SQInteger start = i;
    while (i < len && !sep[(unsigned char)s[i]]) ++i;
    // A piece is empty only after trailing separators, and it is dropped.
    if (i > start) {
      sq_pushstring(v, s + start, i - start);
      sq_arrayappend(v, -2);
    }
  }
  return 1;
}

/* ---------------- regexp class ---------------- */

// A search deep in native re-entry may find too little stack for the pattern.
const char kRegexStackError[] = "Native stack overflow";

SQInteger ReleaseRegex(SQUserPointer p, SQInteger) {
  // The release hook frees the compiled Regex when the instance is collected.
  delete static_cast<sqstd::Regex*>(p);
  return 1;
}

sqstd::Regex* GetRegex(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  // A null pointer means the instance never received a Regex, for example because its constructor
  // failed.
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)&kRegexTag)) || !p) {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  return static_cast<sqstd::Regex*>(p);
}

SQInteger rex_constructor(HSQUIRRELVM v) {
  // Refuses `constructor.call` on an object that is not a fresh regexp instance.
  if (!sqstd::FreshInstanceOf(v, &kRegexTag)) return SQ_ERROR;
  const char* pattern;
  sq_getstring(v, 2, &pattern);
  sqstd::Regex* re;
  // Allocation failure in new or in Compile's tables becomes a script error. A pattern that fails
  // to compile is deleted before the error is raised.
  try {
    re = new sqstd::Regex();
    std::string err;
    if (!re->Compile(pattern, (size_t)sq_getsize(v, 2), err)) {
      delete re;
      return sq_throwerror(v, err.c_str());
    }
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  // If the pointer cannot be stored, the Regex is deleted here, and no release hook is set.
  if (SQ_FAILED(sq_setinstanceup(v, 1, re))) {
    delete re;
    return sq_throwerror(v, "cannot create regexp");
  }
  // The hook is installed only after the instance holds the Regex, so it always frees the object
  // it was given.
  sq_setreleasehook(v, 1, ReleaseRegex);
  return 0;
}

// Reads the subject (2) and the optional start index (3); false when the start leaves nothing to
// search (at or past the end, or negative), which finds no match.
bool Subject(HSQUIRRELVM v, const char*& s, SQInteger& len, SQInteger& start) {
  sq_getstring(v, 2, &s);
  len = sq_getsize(v, 2);
  start = 0;
  if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
  // A start equal to len is refused, since Exec never matches there. A search on an empty subject
  // therefore returns null even for a pattern that matches nothing.
  return start >= 0 && start < len;
}

void PushRange(HSQUIRRELVM v, SQInteger b, SQInteger e) {
  sq_newtable(v);
  sq_pushstring(v, "begin", 5);
  sq_pushinteger(v, b);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "end", 3);
  sq_pushinteger(v, e);
  sq_newslot(v, -3, SQFalse);
}

SQInteger rex_match(HSQUIRRELVM v) {
  sqstd::Regex* re = GetRegex(v);
  if (!re) return SQ_ERROR;
  const char* s;
  sq_getstring(v, 2, &s);
  std::vector<int32_t> caps;
  // Whole-subject match from 0, without Subject's range check, so an empty subject can match. With
  // a+ as the pattern, "aaa" matches and "aaab" does not. Groups are skipped because only the
  // boolean is returned.
  bool found = re->Exec(s, (size_t)sq_getsize(v, 2), 0, true, caps, false);
  // Running out of stack is raised as an error rather than reported as no match.
  if (re->StackExhausted()) return sq_throwerror(v, kRegexStackError);
  sq_pushbool(v, found ? SQTrue : SQFalse);
  return 1;
}

SQInteger rex_search(HSQUIRRELVM v) {
  sqstd::Regex* re = GetRegex(v);
  if (!re) return SQ_ERROR;
  const char* s;
  SQInteger len, start;
  std::vector<int32_t> caps;
  if (!Subject(v, s, len, start) || !re->Exec(s, (size_t)len, (size_t)start, false, caps, false)) {
    // A plain failure to match gives null; only a search cut short by the stack raises an error.
    if (re->StackExhausted()) return sq_throwerror(v, kRegexStackError);
    sq_pushnull(v);
    return 1;
  }
  // caps[0] and caps[1] are where the whole match begins and ends.
  PushRange(v, caps[0], caps[1]);
  return 1;
}

SQInteger rex_capture(HSQUIRRELVM v) {
  sqstd::Regex* re = GetRegex(v);
  if (!re) return SQ_ERROR;
  const char* s;
  SQInteger len, start;
  std::vector<int32_t> caps;
  if (!Subject(v, s, len, start) || !re->Exec(s, (size_t)len, (size_t)start, false, caps)) {
    if (re->StackExhausted()) return sq_throwerror(v, kRegexStackError);
    sq_pushnull(v);
    return 1;
  }
  sq_newarray(v, 0);
  // There is one begin/end pair per sub-expression, whole match first, which is SubExpCount()
  // tables in all.
  for (size_t k = 0; k + 1 < caps.size(); k += 2) {
    // A group that took no part in the match reports 0..0.
    if (caps[k] < 0 || caps[k + 1] < 0)
      PushRange(v, 0, 0);
    else
      PushRange(v, caps[k], caps[k + 1]);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger rex_subexpcount(HSQUIRRELVM v) {
  sqstd::Regex* re = GetRegex(v);
  if (!re) return SQ_ERROR;
  sq_pushinteger(v, re->SubExpCount());
  return 1;
}

// Makes `typeof` report "regexp" for instances.
SQInteger rex__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

// In the masks, x is the instance, s a string and n a number. An nparams of -2 means at least two,
// so the start index of search and capture is optional.
const sqstd::Method kRegexMethods[] = {{"constructor", rex_constructor, 2, "xs", false},
                                       {"search", rex_search, -2, "xsn", false},
                                       {"match", rex_match, 2, "xs", false},
                                       {"capture", rex_capture, -2, "xsn", false},
                                       {"subexpcount", rex_subexpcount, 1, "x", false},
                                       {"_typeof", rex__typeof, 1, "x", false},
                                       {nullptr, nullptr, 0, nullptr, false}};

// The "." in each mask accepts any `this`. Format takes any number of values after its string.
const sqstd::Method kStringGlobals[] = {{"format", str_format, -2, ".s", false},
                                        {"strip", str_strip<true, true>, 2, ".s", false},
                                        {"lstrip", str_strip<true, false>, 2, ".s", false},
                                        {"rstrip", str_strip<false, true>, 2, ".s", false},
                                        {"split", str_split, 3, ".ss", false},
                                        {nullptr, nullptr, 0, nullptr, false}};

}  // namespace

// C entry point: the format string may sit at any stack index, and a negative index is made
// absolute in Format. The result is copied into the VM's scratchpad, which the VM owns.
extern "C" SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
  std::string out;
  if (SQ_FAILED(Format(v, nformatstringidx, out))) return SQ_ERROR;
  SQChar* dst = sq_getscratchpad(v, (SQInteger)out.size() + 1);
  memcpy(dst, out.data(), out.size());
  // The terminator lets callers use the result as a C string; *outlen does not count it.
  dst[out.size()] = 0;
  *outlen = (SQInteger)out.size();
  *output = dst;
  return SQ_OK;
}

extern "C" SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  // Expects the target table at -1. The class is set into it as "regexp" at -3, and the global
  // functions go into the same table.
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, (SQUserPointer)&kRegexTag);
  sqstd::AddMethods(v, kRegexMethods);
  sq_newslot(v, -3, SQFalse);
  sqstd::AddMethods(v, kStringGlobals);
  return SQ_OK;
}

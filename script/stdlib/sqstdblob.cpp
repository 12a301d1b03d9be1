// The blob library and the std_stream base class.
#include <cstdint>
#include <cstring>
#include <new>

#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdstream.h"

namespace sqstd {

// Only the addresses of these three objects matter: each address is a distinct type tag that
// classes are given and that sq_getinstanceup checks against.
const char kStreamTag = 0;
const char kBlobTag = 0;
const char kFileTag = 0;
// Registry key for the blob class; RegisterStreamClass stores the class under it and
// sqstd_createblob looks it up there.
const char kBlobClassKey[] = "std_blob";
// Registry key of the shared base class, which PushStreamClass builds on its first call and reuses
// after that.
static const char kStreamClassKey[] = "std_stream";

/* ---------------- Blob ---------------- */

SQInteger Blob::Read(void* buf, SQInteger n) {
  // Copies at most the bytes between pos_ and size_. For example, with size_ 10, pos_ 8 and n 5,
  // two bytes are copied and pos_ becomes 10. At the end, or for n <= 0, it returns 0.
  SQInteger avail = size_ - pos_;
  if (n > avail) n = avail;
  if (n <= 0) return 0;
  memcpy(buf, data_.data() + pos_, (size_t)n);
  pos_ += n;
  return n;
}

SQInteger Blob::Write(const void* buf, SQInteger n) {
  if (n <= 0) return 0;
  // A write that would carry the position past INT32_MAX is refused, and nothing is written.
  if ((int64_t)pos_ + n > INT32_MAX) return 0;
  // A blob written into itself (b.writeblob(b)): its bytes move when the
  // buffer grows, so they are copied out first.
  std::vector<unsigned char> own;
  // Compares the addresses as integers to find out whether buf lies inside this blob's own buffer.
  const auto at = reinterpret_cast<std::uintptr_t>(buf);
  const auto first = reinterpret_cast<std::uintptr_t>(data_.data());
  if (!data_.empty() && at >= first && at < first + data_.size()) {
    own.assign(static_cast<const unsigned char*>(buf), static_cast<const unsigned char*>(buf) + n);
    buf = own.data();
  }
  // The buffer grows only when the write ends past its current length. If the allocation fails,
  // the write reports 0 bytes and leaves the blob as it was.
  if ((size_t)(pos_ + n) > data_.size()) {
    try {
      data_.resize((size_t)(pos_ + n));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  memcpy(data_.data() + pos_, buf, (size_t)n);
  pos_ += n;
  // size_ is the logical length: the furthest byte written. For example, with pos_ 4 and size_ 5,
  // a 3-byte write leaves pos_ and size_ both at 7.
  if (pos_ > size_) size_ = pos_;
  return n;
}

bool Blob::Seek(SQInteger offset, SeekOrigin origin) {
  // The origin picks the base. The target must land in [0, size_], so seeking exactly to the end
  // is allowed. For example, with size_ 10, SeekEnd with -3 gives 7, while SeekCurrent with +20
  // fails and leaves pos_ unchanged.
  int64_t base = origin == SeekBegin ? 0 : origin == SeekCurrent ? pos_ : (int64_t)size_;
  int64_t p = base + offset;
  if (p < 0 || p > (int64_t)size_) return false;
  pos_ = (SQInteger)p;
  return true;
}

// Sets the buffer length. When shrinking, size_ and pos_ are clamped to n so that they stay inside
// the buffer. A failed allocation leaves the blob untouched.
bool Blob::Resize(SQInteger n) {
  if (n < 0) return false;
  try {
    data_.resize((size_t)n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (size_ > n) size_ = n;
  if (pos_ > n) pos_ = n;
  return true;
}

/* ---------------- helpers ---------------- */

Stream* GetStream(HSQUIRRELVM v, SQInteger idx, const void* tag) {
  // Fails with a script error unless the value is an instance whose user pointer was set under
  // this tag and the stream reports itself valid.
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)tag)) || !p) {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  Stream* s = static_cast<Stream*>(p);
  if (!s->IsValid()) {
    sq_throwerror(v, "the stream is invalid");
    return nullptr;
  }
  return s;
}

// Constructors and _cloned need slot 1 to be an instance of a tagged class that has no user
// pointer yet. This way an instance is never built twice and an existing stream is never
// overwritten.
bool FreshInstanceOf(HSQUIRRELVM v, const void* tag) {
  SQUserPointer p = nullptr;
  if (sq_gettype(v, 1) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)tag)) || p) {
    sq_throwerror(v, "the constructor was called on an object it cannot build");
    return false;
  }
  return true;
}

// Expects the target class or table on top of the stack. Each entry pushes its name and a native
// closure carrying its parameter check, and sq_newslot at -3 stores them in the target. The stack
// ends as it started, and the list stops at the first null name.
void AddMethods(HSQUIRRELVM v, const Method* m) {
  for (; m->name; ++m) {
    sq_pushstring(v, m->name, -1);
    sq_newclosure(v, m->f, 0);
    sq_setparamscheck(v, m->nparams, m->mask);
    sq_setnativeclosurename(v, -1, m->name);
    sq_newslot(v, -3, m->isstatic ? SQTrue : SQFalse);
  }
}

// Installed only after the stream pointer is attached. It deletes the object through its Stream
// base when the instance is freed.
static SQInteger ReleaseStream(SQUserPointer p, SQInteger) {
  delete static_cast<Stream*>(p);
  return 1;
}

// Binds the stream behind `this` (slot 1), or returns SQ_ERROR with the error GetStream has
// already set.
#define GET_STREAM(name)                       \
  Stream* name = GetStream(v, 1, &kStreamTag); \
  if (!name) return SQ_ERROR

static SQInteger stream_readblob(HSQUIRRELVM v) {
  GET_STREAM(s);
  SQInteger size;
  sq_getinteger(v, 2, &size);
  // Nothing asked for is nothing read, as at the end.
  if (size <= 0) return sq_throwerror(v, "no data left to read");
  // The request is cut to what is left. For example, with length 10, position 7 and size 5, three
  // bytes are read. A negative avail leaves the requested size as it is.
  SQInteger avail = s->Len() - s->Tell();
  if (avail >= 0 && size > avail) size = avail;
  if (size <= 0) return sq_throwerror(v, "no data left to read");
  // The bytes are read into a temporary first, so the blob is created with exactly the count that
  // actually arrived.
  std::vector<uint8_t> tmp;
  try {
    tmp.resize((size_t)size);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  SQInteger got = s->Read(tmp.data(), size);
  if (got <= 0) return sq_throwerror(v, "no data left to read");
  SQUserPointer dst = sqstd_createblob(v, got);
  if (!dst) return SQ_ERROR;
  memcpy(dst, tmp.data(), (size_t)got);
  return 1;
}

template <typename T>
static bool ReadExact(Stream* s, T& out) {
  return s->Read(&out, (SQInteger)sizeof(T)) == (SQInteger)sizeof(T);
}

static SQInteger stream_readn(HSQUIRRELVM v) {
  GET_STREAM(s);
  SQInteger format;
  sq_getinteger(v, 2, &format);
  bool ok = false;
  // The format character chooses the width and signedness. 'l' reads the same 32 bits as 'i'. 'w'
  // and 'b' give 0..65535 and 0..255, while 's' and 'c' are sign-extended.
  switch (format) {
    case 'l':
    case 'i': {
      int32_t x;
      if ((ok = ReadExact(s, x))) sq_pushinteger(v, x);
      break;
    }
    case 's': {
      int16_t x;
      if ((ok = ReadExact(s, x))) sq_pushinteger(v, x);
      break;
    }
    case 'w': {
      uint16_t x;
      if ((ok = ReadExact(s, x))) sq_pushinteger(v, x);
      break;
    }
    case 'c': {
      int8_t x;
      if ((ok = ReadExact(s, x))) sq_pushinteger(v, x);
      break;
    }
    case 'b': {
      uint8_t x;
      if ((ok = ReadExact(s, x))) sq_pushinteger(v, x);
      break;
    }
    case 'f': {
      float x;
      if ((ok = ReadExact(s, x))) sq_pushfloat(v, x);
      break;
    }
    case 'd': {
      double x;
      // The double is converted to SQFloat before it is pushed.
      if ((ok = ReadExact(s, x))) sq_pushfloat(v, (SQFloat)x);
      break;
    }
    default:
      return sq_throwerror(v, "invalid format");
  }
  // After a failed read nothing is pushed, though some bytes may already have been consumed.
  if (!ok) return sq_throwerror(v, "io error");
  return 1;
}

static SQInteger stream_writeblob(HSQUIRRELVM v) {
  GET_STREAM(s);
  SQUserPointer data;
  if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
  // Returns the number of bytes written. An empty blob writes nothing and still returns 0.
  SQInteger size = sqstd_getblobsize(v, 2);
  if (size > 0 && s->Write(data, size) != size) return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

template <typename T>
static bool WriteRaw(Stream* s, T x) {
  return s->Write(&x, (SQInteger)sizeof(T)) == (SQInteger)sizeof(T);
}

static SQInteger stream_writen(HSQUIRRELVM v) {
  GET_STREAM(s);
  SQInteger format;
  sq_getinteger(v, 3, &format);
  SQInteger i = 0;
  SQFloat f = 0;
  // The value is read both as an integer and as a float, so each format can take the form it
  // needs.
  sq_getinteger(v, 2, &i);
  sq_getfloat(v, 2, &f);
  bool ok;
  // The narrowing casts keep only the low bits. For example, 'b' with 300 writes 44, and 's' with
  // 70000 writes 4464.
  switch (format) {
    case 'l':
    case 'i':
      ok = WriteRaw<int32_t>(s, i);
      break;
    case 's':
      ok = WriteRaw<int16_t>(s, (int16_t)i);
      break;
    case 'w':
      ok = WriteRaw<uint16_t>(s, (uint16_t)i);
      break;
    case 'c':
      ok = WriteRaw<int8_t>(s, (int8_t)i);
      break;
    case 'b':
      ok = WriteRaw<uint8_t>(s, (uint8_t)i);
      break;
    case 'f':
      ok = WriteRaw<float>(s, f);
      break;
    case 'd':
      ok = WriteRaw<double>(s, (double)f);
      break;
    default:
      return sq_throwerror(v, "invalid format");
  }
  if (!ok) return sq_throwerror(v, "io error");
  // Returns 0: writen pushes no result.
  return 0;
}

static SQInteger stream_seek(HSQUIRRELVM v) {
  GET_STREAM(s);
  // The origin is a character code ('b', 'c' or 'e') and defaults to 'b' when it is omitted.
  SQInteger offset, origin = 'b';
  sq_getinteger(v, 2, &offset);
  if (sq_gettop(v) > 2) sq_getinteger(v, 3, &origin);
  SeekOrigin o;
  switch (origin) {
    case 'b':
      o = SeekBegin;
      break;
    case 'c':
      o = SeekCurrent;
      break;
    case 'e':
      o = SeekEnd;
      break;
    default:
      return sq_throwerror(v, "invalid origin");
  }
  // 0 on success, -1 when the position is out of range: never an error.
  sq_pushinteger(v, s->Seek(offset, o) ? 0 : -1);
  return 1;
}

static SQInteger stream_tell(HSQUIRRELVM v) {
  GET_STREAM(s);
  sq_pushinteger(v, s->Tell());
  return 1;
}

static SQInteger stream_len(HSQUIRRELVM v) {
  GET_STREAM(s);
  sq_pushinteger(v, s->Len());
  return 1;
}

static SQInteger stream_flush(HSQUIRRELVM v) {
  GET_STREAM(s);
  // Pushes 1 for success and null otherwise, not a bool.
  if (s->Flush())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

static SQInteger stream_eos(HSQUIRRELVM v) {
  GET_STREAM(s);
  // At the end this pushes 1, otherwise null.
  if (s->EOS())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

// Each row gives the name, the function, the parameter count and the type mask. A negative count
// means "at least that many" (seek and writeblob), and the null row ends the table.
static const Method kStreamMethods[] = {{"readblob", stream_readblob, 2, "xn", false},
                                        {"readn", stream_readn, 2, "xn", false},
                                        {"writeblob", stream_writeblob, -2, "xx", false},
                                        {"writen", stream_writen, 3, "xnn", false},
                                        {"seek", stream_seek, -2, "xnn", false},
                                        {"tell", stream_tell, 1, "x", false},
                                        {"len", stream_len, 1, "x", false},
                                        {"eos", stream_eos, 1, "x", false},
                                        {"flush", stream_flush, 1, "x", false},
                                        {nullptr, nullptr, 0, nullptr, false}};

void PushStreamClass(HSQUIRRELVM v) {
  // Leaves the std_stream class on top. If the class is missing from the registry, it is created
  // with the stream tag, stored there, fetched again, and also bound as root `stream`.
  sq_pushregistrytable(v);
  sq_pushstring(v, kStreamClassKey, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    // On success the class has replaced the key; removing the registry leaves just the class.
    sq_remove(v, -2);
    return;
  }
  sq_pushstring(v, kStreamClassKey, -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, (SQUserPointer)&kStreamTag);
  AddMethods(v, kStreamMethods);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, kStreamClassKey, -1);
  sq_rawget(v, -2);
  sq_remove(v, -2);
  // Scripts see the base class as `stream` (`x instanceof stream`).
  sq_pushroottable(v);
  sq_pushstring(v, "stream", -1);
  // The stack now holds class, root, "stream", class, and the new slot consumes the last two.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// Expects a target table on top and leaves the stack as it found it. The new class derives from
// std_stream, because sq_newclass(SQTrue) takes the base pushed just before it.
void RegisterStreamClass(HSQUIRRELVM v, const char* name, const char* regname, const void* tag, const Method* methods) {
  sq_pushregistrytable(v);
  sq_pushstring(v, regname, -1);
  PushStreamClass(v);
  sq_newclass(v, SQTrue);
  sq_settypetag(v, -1, (SQUserPointer)tag);
  AddMethods(v, methods);
  sq_newslot(v, -3, SQFalse);
  // table[name] = registry[regname]
  sq_pushstring(v, name, -1);
  sq_pushstring(v, regname, -1);
  // rawget at -3 reads the registry, which sits below name and regname.
  sq_rawget(v, -3);
  sq_newslot(v, -4, SQFalse);
  sq_pop(v, 1);
}

/* ---------------- blob class ---------------- */

static Blob* GetBlob(HSQUIRRELVM v, SQInteger idx) {
  // Only instances whose user pointer was set under the blob tag pass this check.
  Stream* s = GetStream(v, idx, &kBlobTag);
  return static_cast<Blob*>(s);
}

#define GET_BLOB(name)        \
  Blob* name = GetBlob(v, 1); \
  if (!name) return SQ_ERROR

static SQInteger blob_constructor(HSQUIRRELVM v) {
  if (!FreshInstanceOf(v, &kBlobTag)) return SQ_ERROR;
  SQInteger size = 0;
  // The size argument is optional and defaults to an empty blob.
  if (sq_gettop(v) > 1) sq_getinteger(v, 2, &size);
  if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
  Blob* b;
  try {
    b = new Blob(size);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  // Until the release hook is installed, nothing else owns b, so it is deleted here if attaching
  // fails.
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<Stream*>(b)))) {
    delete b;
    return sq_throwerror(v, "cannot create blob");
  }
  sq_setreleasehook(v, 1, ReleaseStream);
  return 0;
}

static SQInteger blob_resize(HSQUIRRELVM v) {
  GET_BLOB(b);
  SQInteger size;
  sq_getinteger(v, 2, &size);
  if (!b->Resize(size)) return sq_throwerror(v, "resize failed");
  return 0;
}

// Reverses the four bytes, so 0x11223344 becomes 0x44332211.
static uint32_t Swap32(uint32_t x) { return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24); }

static SQInteger blob_swap2(HSQUIRRELVM v) {
  GET_BLOB(b);
  uint8_t* d = b->Data();
  // Swaps each pair of bytes. With Len 5 it swaps (0,1) and (2,3), and byte 4 stays where it is.
  SQInteger n = b->Len() / 2;
  for (SQInteger i = 0; i < n; ++i) std::swap(d[i * 2], d[i * 2 + 1]);
  return 0;
}

static SQInteger blob_swap4(HSQUIRRELVM v) {
  GET_BLOB(b);
  uint8_t* d = b->Data();
  // Reverses each whole 4-byte group; up to three trailing bytes are left untouched.
  SQInteger n = b->Len() / 4;
  for (SQInteger i = 0; i < n; ++i) {
    std::swap(d[i * 4], d[i * 4 + 3]);
    std::swap(d[i * 4 + 1], d[i * 4 + 2]);
  }
  return 0;
}

static SQInteger blob__set(HSQUIRRELVM v) {
  GET_BLOB(b);
  SQInteger idx, val;
  sq_getinteger(v, 2, &idx);
  sq_getinteger(v, 3, &val);
  if (idx < 0 || idx >= b->Len()) return sq_throwerror(v, "index out of range");
  // Only the low 8 bits are stored (0x1FF stores 0xFF), yet the value argument is returned exactly
  // as it was given.
  b->Data()[idx] = (uint8_t)val;
  sq_push(v, 3);
  return 1;
}

static SQInteger blob__get(HSQUIRRELVM v) {
  GET_BLOB(b);
  SQInteger idx;
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= b->Len()) return sq_throwerror(v, "index out of range");
  // Bytes read back as unsigned, 0..255.
  sq_pushinteger(v, b->Data()[idx]);
  return 1;
}

static SQInteger blob__nexti(HSQUIRRELVM v) {
  GET_BLOB(b);
  // Implements the iteration protocol: null starts, the next index continues, and null ends. For
  // Len 3 the sequence is null→0, 0→1, 1→2, 2→null; an empty blob ends at once.
  if (sq_gettype(v, 2) == OT_NULL) {
    if (b->Len() > 0)
      sq_pushinteger(v, 0);
    else
      sq_pushnull(v);
    return 1;
  }
  SQInteger idx;
  if (SQ_FAILED(sq_getinteger(v, 2, &idx))) return sq_throwerror(v, "internal error (_nexti) wrong argument type");
  if (idx + 1 < b->Len())
    sq_pushinteger(v, idx + 1);
  else
    sq_pushnull(v);
  return 1;
}

static SQInteger blob__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "blob", -1);
  return 1;
}

static SQInteger blob__cloned(HSQUIRRELVM v) {
  // Slot 1 is the fresh copy and slot 2 the source blob, whose bytes CopyFrom duplicates.
  if (!FreshInstanceOf(v, &kBlobTag)) return SQ_ERROR;
  Blob* src = GetBlob(v, 2);
  if (!src) return SQ_ERROR;
  Blob* b;
  try {
    b = new Blob(0);
    b->CopyFrom(*src);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<Stream*>(b)))) {
    delete b;
    return sq_throwerror(v, "cannot clone blob");
  }
  sq_setreleasehook(v, 1, ReleaseStream);
  return 0;
}

static const Method kBlobMethods[] = {{"constructor", blob_constructor, -1, "xn", false},
                                      {"resize", blob_resize, 2, "xn", false},
                                      {"swap2", blob_swap2, 1, "x", false},
                                      {"swap4", blob_swap4, 1, "x", false},
                                      {"_set", blob__set, 3, "xnn", false},
                                      {"_get", blob__get, 2, "xn", false},
                                      {"_typeof", blob__typeof, 1, "x", false},
                                      {"_nexti", blob__nexti, 2, "x.", false},
                                      {"_cloned", blob__cloned, 2, "xx", false},
                                      {nullptr, nullptr, 0, nullptr, false}};

/* ---------------- global functions ---------------- */

static SQInteger g_castf2i(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  SQInteger i;
  // Copies the float's bytes into the integer rather than converting its value.
  memcpy(&i, &f, sizeof i);
  sq_pushinteger(v, i);
  return 1;
}

static SQInteger g_casti2f(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  SQFloat f;
  // Copies the integer's bytes into the float rather than converting its value.
  memcpy(&f, &i, sizeof f);
  sq_pushfloat(v, f);
  return 1;
}

static SQInteger g_swap2(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  // Swaps the low 16 bits as a sign-extended short, keeping what the shift
  // carries above them: swap2(0x1234) is 0x123412, as scripts have always seen.
  const int32_t s = (int16_t)i;
  sq_pushinteger(v, (SQInteger)((int32_t)((uint32_t)s << 8) | ((s >> 8) & 0xFF)));
  return 1;
}

static SQInteger g_swap4(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  // Works on the low 32 bits only, and the swapped result is pushed as an unsigned 32-bit value.
  sq_pushinteger(v, (SQInteger)Swap32((uint32_t)i));
  return 1;
}

static SQInteger g_swapfloat(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  uint32_t u;
  // Byte-reverses the 32-bit pattern taken from the start of the float's storage, then reads it
  // back as a float.
  memcpy(&u, &f, sizeof u);
  u = Swap32(u);
  memcpy(&f, &u, sizeof f);
  sq_pushfloat(v, f);
  return 1;
}

static const Method kBlobGlobals[] = {
    {"castf2i", g_castf2i, 2, ".n", false},     {"casti2f", g_casti2f, 2, ".n", false},
    {"swap2", g_swap2, 2, ".n", false},         {"swap4", g_swap4, 2, ".n", false},
    {"swapfloat", g_swapfloat, 2, ".n", false}, {nullptr, nullptr, 0, nullptr, false}};

}  // namespace sqstd

using namespace sqstd;

extern "C" SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  // Both the blob class and the global helpers go into the table that is on top of the stack.
  RegisterStreamClass(v, "blob", kBlobClassKey, &kBlobTag, kBlobMethods);
  AddMethods(v, kBlobGlobals);
  return SQ_OK;
}

extern "C" SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
  // Calls the registered blob class with the root table as `this` and size as its argument, which
  // constructs the instance. On success the new blob is left on top. On any failure the stack is
  // restored to its height at entry.
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, kBlobClassKey, -1);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_settop(v, top);
    sq_throwerror(v, "the blob library is not registered");
    return nullptr;
  }
  sq_remove(v, -2);
  sq_pushroottable(v);
  sq_pushinteger(v, size);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) {
    sq_settop(v, top);
    return nullptr;
  }
  // Removes the class that sq_call left below its result.
  sq_remove(v, -2);
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sqstd_getblob(v, -1, &p))) {
    sq_settop(v, top);
    return nullptr;
  }
  return p;
}

extern "C" SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
  SQUserPointer p = nullptr;
  // Succeeds only for a constructed blob instance, giving a pointer to its bytes.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)&kBlobTag)) || !p) return SQ_ERROR;
  *ptr = static_cast<Blob*>(static_cast<Stream*>(p))->Data();
  return SQ_OK;
}

extern "C" SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  // Reports -1 for anything that is not a constructed blob.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)&kBlobTag)) || !p) return -1;
  return static_cast<Stream*>(p)->Len();
}

// The io library: the file class, stdin/stdout/stderr, and loading and
// writing whole scripts (source or compiled).
#include <cstring>
#include <string>

#include "script/squirrel/sqbytecode.h"
#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdstream.h"

namespace sqstd {

static const char kFileClassKey[] = "std_file";

class File final : public Stream {
 public:
  File(FILE* f, bool owns) : f_(f), owns_(owns) {}
  ~File() override { Close(); }
  SQInteger Read(void* buf, SQInteger n) override {
    writing_ = false;
    return n > 0 ? (SQInteger)fread(buf, 1, (size_t)n, f_) : 0;
  }
  SQInteger Write(const void* buf, SQInteger n) override {
    writing_ = true;
    return n > 0 ? (SQInteger)fwrite(buf, 1, (size_t)n, f_) : 0;
  }
  bool Flush() override { return fflush(f_) == 0; }
  SQInteger Tell() override { return (SQInteger)ftell(f_); }
  SQInteger Len() override {
    long prev = ftell(f_);
    if (prev < 0 || fseek(f_, 0, SEEK_END) != 0) return -1;
    long size = ftell(f_);
    fseek(f_, prev, SEEK_SET);
    return (SQInteger)size;
  }
  bool Seek(SQInteger offset, SeekOrigin origin) override {
    int o = origin == SeekBegin ? SEEK_SET : origin == SeekCurrent ? SEEK_CUR : SEEK_END;
    writing_ = false;
    return fseek(f_, offset, o) == 0;
  }
  bool IsValid() const override { return f_ != nullptr; }
  // At the end as soon as no byte is left, before a read fails there, so
  // `while (!f.eos())` stops after the last byte. A file being read peeks at
  // the next byte (cheap, buffered); one being written, or not open for
  // reading, compares its position with its length. A stream with no
  // position (a pipe, a terminal) is never waited on: it knows only after a
  // read has failed.
  bool EOS() override {
    if (feof(f_)) return true;
    const long pos = ftell(f_);
    if (pos < 0) return false;
    if (!writing_) {
      const int c = fgetc(f_);
      if (c != EOF) {
        ungetc(c, f_);
        return false;
      }
      if (feof(f_)) return true;
      clearerr(f_);
    }
    const SQInteger len = Len();
    return len >= 0 && pos >= len;
  }
  FILE* Handle() const { return f_; }
  void Close() {
    if (f_ && owns_) fclose(f_);
    f_ = nullptr;
  }

 private:
  FILE* f_;
  bool owns_;
  bool writing_ = false;  // the last operation wrote: no read may follow before a seek
};

static SQInteger ReleaseFile(SQUserPointer p, SQInteger) {
  delete static_cast<Stream*>(p);
  return 1;
}

// fopen accepts more than the documented letters on some C libraries; only
// the standard modes are passed on.
static bool ValidMode(const char* m) {
  if (m[0] != 'r' && m[0] != 'w' && m[0] != 'a') return false;
  for (const char* p = m + 1; *p; ++p)
    if (*p != 'b' && *p != '+' && *p != 't') return false;
  return strlen(m) <= 4;
}

static SQInteger file_constructor(HSQUIRRELVM v) {
  if (!FreshInstanceOf(v, &kFileTag)) return SQ_ERROR;
  FILE* f = nullptr;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING) {
    const char* path;
    const char* mode = "r";
    sq_getstring(v, 2, &path);
    if (sq_gettop(v) > 2 && SQ_FAILED(sq_getstring(v, 3, &mode))) return sq_throwerror(v, "wrong parameter");
    // A mode fopen would refuse, or read its own way, cannot open the file.
    if (!ValidMode(mode)) return sq_throwerror(v, "cannot open file");
    if ((SQInteger)strlen(path) != sq_getsize(v, 2)) return sq_throwerror(v, "cannot open file");
    f = fopen(path, mode);
    if (!f) return sq_throwerror(v, "cannot open file");
  } else if (sq_gettype(v, 2) == OT_USERPOINTER) {
    SQUserPointer p;
    sq_getuserpointer(v, 2, &p);
    f = static_cast<FILE*>(p);
    SQBool b = SQFalse;
    if (sq_gettop(v) > 2) sq_getbool(v, 3, &b);
    owns = b != SQFalse;
  } else {
    return sq_throwerror(v, "wrong parameter");
  }
  File* file = new File(f, owns);
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<Stream*>(file)))) {
    delete file;
    return sq_throwerror(v, "cannot create file");
  }
  sq_setreleasehook(v, 1, ReleaseFile);
  return 0;
}

// Closing a closed file does nothing; only a non-file is an error.
static SQInteger file_close(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)&kFileTag)) || !p)
    return sq_throwerror(v, "invalid type tag");
  static_cast<File*>(static_cast<Stream*>(p))->Close();
  return 0;
}

static SQInteger file__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "file", -1);
  return 1;
}

static const Method kFileMethods[] = {{"constructor", file_constructor, -2, "x", false},
                                      {"close", file_close, 1, "x", false},
                                      {"_typeof", file__typeof, 1, "x", false},
                                      {nullptr, nullptr, 0, nullptr, false}};

static bool ReadWholeFile(const char* path, std::string& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

struct MemReader {
  const char* p;
  SQInteger left;
};

static SQInteger ReadMem(SQUserPointer up, SQUserPointer dst, SQInteger size) {
  MemReader* r = static_cast<MemReader*>(up);
  if (size > r->left) size = r->left;
  if (size <= 0) return 0;
  memcpy(dst, r->p, (size_t)size);
  r->p += size;
  r->left -= size;
  return size;
}

static SQInteger AppendToString(SQUserPointer up, SQUserPointer src, SQInteger size) {
  static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)size);
  return size;
}

static SQInteger io_loadfile(HSQUIRRELVM v) {
  const char* path;
  sq_getstring(v, 2, &path);
  SQBool printerror = SQFalse;
  if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
  if (SQ_FAILED(sqstd_loadfile(v, path, printerror))) return SQ_ERROR;
  return 1;
}

static SQInteger io_dofile(HSQUIRRELVM v) {
  const char* path;
  sq_getstring(v, 2, &path);
  SQBool printerror = SQFalse;
  if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
  sq_push(v, 1);  // `this` of the script
  if (SQ_FAILED(sqstd_dofile(v, path, SQTrue, printerror))) return SQ_ERROR;
  return 1;
}

static SQInteger io_writeclosuretofile(HSQUIRRELVM v) {
  const char* path;
  sq_getstring(v, 2, &path);
  sq_push(v, 3);
  SQRESULT r = sqstd_writeclosuretofile(v, path);
  sq_pop(v, 1);
  return SQ_FAILED(r) ? SQ_ERROR : 0;
}

static const Method kIoGlobals[] = {{"loadfile", io_loadfile, -2, ".sb", false},
                                    {"dofile", io_dofile, -2, ".sb", false},
                                    {"writeclosuretofile", io_writeclosuretofile, 3, ".sc", false},
                                    {nullptr, nullptr, 0, nullptr, false}};

}  // namespace sqstd

using namespace sqstd;

extern "C" SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool owns) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, kFileClassKey, -1);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_settop(v, top);
    return sq_throwerror(v, "the io library is not registered");
  }
  sq_remove(v, -2);
  sq_pushroottable(v);
  sq_pushuserpointer(v, file);
  sq_pushbool(v, owns);
  if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_remove(v, -2);
  return SQ_OK;
}

extern "C" SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)&kFileTag)) || !p) return sq_throwerror(v, "not a file");
  *file = static_cast<File*>(static_cast<Stream*>(p))->Handle();
  return SQ_OK;
}

namespace {

// The text of a UTF-16 file after its mark, as UTF-8 (Shift-JIS cannot hold every character).
// A file that ends in the middle of a character is refused.
bool Utf16ToUtf8(const std::string& data, bool bigendian, std::string& out) {
  if (data.size() % 2 != 0) return false;
  auto unit = [&](size_t i) -> uint32_t {
    auto hi = (uint8_t)data[bigendian ? i : i + 1], lo = (uint8_t)data[bigendian ? i + 1 : i];
    return (uint32_t)hi << 8 | lo;
  };
  out.reserve(data.size());
  for (size_t i = 2; i < data.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 2 < data.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out.push_back((char)c);
    } else if (c < 0x800) {
      out.push_back((char)(0xC0 | c >> 6));
      out.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back((char)(0xE0 | c >> 12));
      out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
      out.push_back((char)(0x80 | (c & 0x3F)));
    } else {
      out.push_back((char)(0xF0 | c >> 18));
      out.push_back((char)(0x80 | (c >> 12 & 0x3F)));
      out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
      out.push_back((char)(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

extern "C" SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  std::string data;
  if (!ReadWholeFile(filename, data)) return sq_throwerror(v, "cannot open the file");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() >= 2 && b[0] == 0xFA && b[1] == 0xFA) {
    MemReader r{data.data(), (SQInteger)data.size()};
    return sq_readclosure(v, ReadMem, &r);
  }
  if (data.size() >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
    std::string text;
    if (!Utf16ToUtf8(data, b[0] == 0xFE, text)) return sq_throwerror(v, "io error");
    return sq_compilebuffer(v, text.data(), (SQInteger)text.size(), filename, printerror);
  }
  size_t skip = 0;
  if (data.size() >= 2 && b[0] == 0xEF && b[1] == 0xBB) {
    // A UTF-8 mark is skipped; a file that ends inside it cannot be read, and a wrong third
    // byte is refused as 3.0.3 words it (sic).
    if (data.size() < 3) return sq_throwerror(v, "io error");
    if (b[2] != 0xBF) return sq_throwerror(v, "Unrecognozed ecoding");
    skip = 3;
  }
  return sq_compilebuffer(v, data.data() + skip, (SQInteger)(data.size() - skip), filename, printerror);
}

extern "C" SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
  if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
  sq_push(v, -2);
  if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
    sq_pop(v, 1);
    return SQ_ERROR;
  }
  sq_remove(v, retval ? -2 : -1);
  return SQ_OK;
}

extern "C" SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
  // The stream is made before the file is opened: a closure that cannot be
  // written leaves the file as it was, or leaves none.
  std::string data;
  if (SQ_FAILED(sq_writeclosure(v, AppendToString, &data))) return SQ_ERROR;
  FILE* f = fopen(filename, "wb");
  if (!f) return sq_throwerror(v, "cannot open the file");
  const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
  if (fclose(f) != 0 || !written) return sq_throwerror(v, "cannot write the file");
  return SQ_OK;
}

extern "C" SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  RegisterStreamClass(v, "file", kFileClassKey, &kFileTag, kFileMethods);
  AddMethods(v, kIoGlobals);
  struct {
    const char* name;
    FILE* f;
  } std_files[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
  for (auto& sf : std_files) {
    sq_pushstring(v, sf.name, -1);
    if (SQ_FAILED(sqstd_createfile(v, sf.f, SQFalse))) {
      sq_pop(v, 1);
      return SQ_ERROR;
    }
    sq_newslot(v, -3, SQFalse);
  }
  return SQ_OK;
}

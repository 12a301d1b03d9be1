// libFuzzer target over the string functions (format, split, strip) and the
// blob class and functions, called straight through the VM with arguments
// taken from the input. Input: a list of operations, each a selector byte and
// its arguments (length-prefixed strings, little-endian numbers). No script
// runs, so every call ends; a call may fail with a script error, never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Int() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(Byte()) << (8 * i);
    return std::int32_t(v);
  }
  std::string String() {
    std::size_t n = Byte();
    n = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Pushes one argument of a type the input picks: integer, float or string.
void PushArgument(HSQUIRRELVM v, Input& in) {
  switch (in.Byte() % 3) {
    case 0:
      sq_pushinteger(v, in.Int());
      break;
    case 1: {
      const std::int32_t bits = in.Int();
      float f;
      std::memcpy(&f, &bits, 4);
      sq_pushfloat(v, f);
      break;
    }
    default: {
      const std::string s = in.String();
      sq_pushstring(v, s.data(), SQInteger(s.size()));
    }
  }
}

// Calls the member `name` of the object at the top of the stack (or of the
// root table when self is null) with `this` and nargs arguments from pushArgs.
template <class PushArgs>
void Call(HSQUIRRELVM v, const char* name, HSQOBJECT* self, int nargs, PushArgs pushArgs) {
  const SQInteger top = sq_gettop(v);
  if (self)
    sq_pushobject(v, *self);
  else
    sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    if (self)
      sq_pushobject(v, *self);
    else
      sq_pushroottable(v);
    pushArgs();
    sq_call(v, nargs + 1, SQTrue, SQFalse);
  }
  sq_settop(v, top);
}

const char* const kBlobMethods[] = {"readn", "writen", "seek",   "tell",  "len",
                                    "eos",   "flush",  "resize", "swap2", "swap4"};
const char kNumberTypes[] = "cbswilfd?";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HSQUIRRELVM v = sq_open(256);
  sq_setprintfunc(v, nullptr, nullptr);
  sq_pushroottable(v);
  sqstd_register_stringlib(v);
  sqstd_register_bloblib(v);
  sq_pop(v, 1);

  HSQOBJECT blob;
  sq_resetobject(&blob);
  Input in(data, size);
  for (int ops = 0; ops < 64 && in.More(); ++ops) {
    switch (in.Byte() % 8) {
      case 0: {
        const std::string format = in.String();
        const int nargs = in.Byte() % 5;
        Call(v, "format", nullptr, nargs + 1, [&] {
          sq_pushstring(v, format.data(), SQInteger(format.size()));
          for (int i = 0; i < nargs; ++i) PushArgument(v, in);
        });
        break;
      }
      case 1: {
        const std::string text = in.String(), separators = in.String();
        Call(v, "split", nullptr, 2, [&] {
          sq_pushstring(v, text.data(), SQInteger(text.size()));
          sq_pushstring(v, separators.data(), SQInteger(separators.size()));
        });
        break;
      }
      case 2: {
        static const char* const kStrips[] = {"strip", "lstrip", "rstrip"};
        const char* name = kStrips[in.Byte() % 3];
        const std::string text = in.String();
        Call(v, name, nullptr, 1, [&] { sq_pushstring(v, text.data(), SQInteger(text.size())); });
        break;
      }
      case 3: {
        // A new blob of up to 4 KiB replaces the current one.
        const SQInteger top = sq_gettop(v);
        if (sqstd_createblob(v, in.Int() & 0xFFF)) {
          sq_release(v, &blob);
          sq_getstackobj(v, -1, &blob);
          sq_addref(v, &blob);
        }
        sq_settop(v, top);
        break;
      }
      case 4: {
        if (sq_isnull(blob)) break;
        const char* name = kBlobMethods[in.Byte() % (sizeof kBlobMethods / sizeof *kBlobMethods)];
        const int nargs = in.Byte() % 3;
        // A script may ask for a blob of 2 GB and get it; sizes stay below
        // 64 KiB here so that each run stays quick.
        const bool isResize = std::strcmp(name, "resize") == 0;
        Call(v, name, &blob, nargs, [&] {
          for (int i = 0; i < nargs; ++i) {
            // writen's second argument is a type letter; any number may come instead.
            const std::uint8_t pick = in.Byte();
            const SQInteger number = isResize ? SQInteger(in.Int() & 0xFFFF) : SQInteger(in.Int());
            sq_pushinteger(v, pick & 1 ? SQInteger(kNumberTypes[(pick >> 1) % (sizeof kNumberTypes - 1)]) : number);
          }
        });
        break;
      }
      case 5: {
        if (sq_isnull(blob)) break;
        const SQInteger top = sq_gettop(v);
        sq_pushobject(v, blob);
        sq_pushinteger(v, in.Int() % 8192);
        if (in.Byte() & 1) {
          sq_pushinteger(v, in.Int());
          sq_set(v, -3);
        } else {
          sq_get(v, -2);
        }
        sq_settop(v, top);
        break;
      }
      case 6: {
        static const char* const kGlobals[] = {"castf2i", "casti2f", "swap2", "swap4", "swapfloat"};
        const char* name = kGlobals[in.Byte() % 5];
        Call(v, name, nullptr, 1, [&] { PushArgument(v, in); });
        break;
      }
      case 7: {
        if (sq_isnull(blob)) break;
        // A blob read out of the current one and written back into it.
        const SQInteger n = in.Int() % 8192;
        Call(v, "readblob", &blob, 1, [&] { sq_pushinteger(v, n); });
        Call(v, "writeblob", &blob, 1, [&] { sq_pushobject(v, blob); });
        break;
      }
    }
  }
  sq_release(v, &blob);
  sq_close(v);
  return 0;
}

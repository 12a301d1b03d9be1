/*
 * Turns a script table or array into a flat little-endian entry stream, zlib-compresses it behind
 * a length prefix, and reverses both steps on load. Encoder walks containers recursively with
 * sq_next and appends to one byte vector. Decoder reads entries back into an existing container
 * through a cursor whose reads never pass the end. SaveTable runs encode, pack, write to a
 * temporary file, then rename. LoadTable runs read, unpack, decode. Every public function puts the
 * VM stack top back where it found it.
 */
#include "scripthost/script/SavedTable.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileWriter.h"

namespace Corvel {
namespace {

// The decoder ends a container on any tag that is neither the integer nor the string key tag, so
// the null type code works as the end tag, and so do the zeros read past the end.
constexpr std::uint32_t kEndTag = OT_NULL;
// Smallest entry: key tag, i32 key, value tag.
constexpr std::size_t kMinEntrySize = 12;

// Appends entries to out_ in visiting order; only Container is public, and nesting recurses
// through Entry back into Container.
class Encoder {
 public:
  Encoder(HSQUIRRELVM v, std::vector<std::uint8_t>& out) : v_(v), out_(out) {}

  // Entries of the container at idx (absolute), then the end tag.
  bool Container(SQInteger idx, int depth) {
    // A value that is no container writes the end tag alone.
    const SQObjectType type = sq_gettype(v_, idx);
    if (type == OT_TABLE || type == OT_ARRAY) {
      HSQOBJECT self;
      sq_getstackobj(v_, idx, &self);
      if (depth > kMaxSavedTableDepth) return false;
      // path_ holds only the containers currently open, so a container that holds itself at any
      // depth is refused. The same container reached twice as siblings is written twice, not
      // refused.
      if (std::find(path_.begin(), path_.end(), self._unVal.raw) != path_.end()) return false;
      path_.push_back(self._unVal.raw);
      // The null is the start state of sq_next, which pushes key and value on each step. Those two
      // are popped after every entry, and the iterator is popped at the end.
      sq_pushnull(v_);
      bool ok = true;
      while (ok && SQ_SUCCEEDED(sq_next(v_, idx))) {
        ok = Entry(depth);
        sq_pop(v_, 2);
      }
      sq_pop(v_, 1);
      path_.pop_back();
      // On failure out_ ends mid-container with no end tag; SaveTable then discards it.
      if (!ok) return false;
    }
    U32(kEndTag);
    return true;
  }

 private:
  // Key at -2, value at -1.
  bool Entry(int depth) {
    // Keys of any type other than integer or string are skipped whole, with nothing written, so
    // the entry disappears from the save.
    switch (sq_gettype(v_, -2)) {
      case OT_INTEGER: {
        SQInteger k = 0;
        sq_getinteger(v_, -2, &k);
        U32(OT_INTEGER);
        // Only the key's low 32 bits are written.
        U32(std::uint32_t(k));
        break;
      }
      case OT_STRING:
        U32(OT_STRING);
        String(-2);
        break;
      default:
        return true;
    }
    const SQObjectType type = sq_gettype(v_, -1);
    // The type code is written for every value, including unsupported types, which add nothing
    // after it. The decoder reads no payload for those, so the stream stays aligned.
    U32(std::uint32_t(type));
    switch (type) {
      case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v_, -1, &b);
        out_.push_back(b ? 1 : 0);
        return true;
      }
      case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v_, -1, &i);
        U32(std::uint32_t(i));
        return true;
      }
      case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v_, -1, &f);
        std::uint32_t bits;
        // The float's bytes go out as one u32, so they are little-endian like every other field.
        std::memcpy(&bits, &f, 4);
        U32(bits);
        return true;
      }
      case OT_STRING:
        String(-1);
        return true;
      case OT_ARRAY: {
        const SQInteger n = sq_getsize(v_, -1);
        U32(std::uint32_t(n));
        // An empty array writes its count alone, with no end tag. The decoder relies on this: it
        // only recurses when the count is above zero.
        if (n == 0) return true;
        // The value is on top of the stack, so its absolute index is the current top; Container's
        // iterator goes above it.
        return Container(sq_gettop(v_), depth + 1);
      }
      case OT_TABLE:
        // A table always gets its entries and an end tag, even when it is empty.
        return Container(sq_gettop(v_), depth + 1);
      default:
        return true;
    }
  }

  // Byte order is fixed by shifts, so the output does not depend on the host's endianness.
  void U32(std::uint32_t x) {
    const std::uint8_t b[4] = {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24)};
    out_.insert(out_.end(), b, b + 4);
  }
  // The length comes from sq_getsize rather than a terminator, so strings with embedded zero bytes
  // keep their full length.
  void String(SQInteger idx) {
    const SQChar* s = nullptr;
    sq_getstring(v_, idx, &s);
    const SQInteger n = sq_getsize(v_, idx);
    U32(std::uint32_t(n));
    out_.insert(out_.end(), s, s + n);
  }

  HSQUIRRELVM v_;
  std::vector<std::uint8_t>& out_;
  std::vector<void*> path_;  // containers being written, outermost first
};

// Reads entries from data_ at pos_ into a container on the stack. Every read is clamped to the
// bytes left, so damaged data ends early instead of reading out of bounds.
class Decoder {
 public:
  Decoder(HSQUIRRELVM v, const std::uint8_t* data, std::size_t size) : v_(v), data_(data), size_(size) {}

  // Reads entries into the container at idx (absolute) until a tag that is
  // not a key tag; past the end everything reads as zero, which ends it too.
  bool Container(SQInteger idx, int depth) {
    if (depth > kMaxSavedTableDepth) return false;
    // The array's size is fixed here, so decoding never grows an array. Into a 3-element array, a
    // key of 5 is parsed but dropped.
    const bool isArray = sq_gettype(v_, idx) == OT_ARRAY;
    const SQInteger arraySize = isArray ? sq_getsize(v_, idx) : 0;
    for (;;) {
      // Taken before each entry so that the key, the value and anything a nested container left
      // behind are cleared together at the end of the step.
      const SQInteger top = sq_gettop(v_);
      const std::uint32_t keyTag = U32();
      SQInteger intKey = 0;
      if (keyTag == std::uint32_t(OT_INTEGER)) {
        intKey = SQInteger(U32());
        sq_pushinteger(v_, intKey);
      } else if (keyTag == std::uint32_t(OT_STRING)) {
        String();
      } else {
        // This also covers the end tag, zeros read past the end, and unknown tags; all of them
        // finish the container successfully.
        return true;
      }
      // An array takes only its own indices.
      const bool storable = !isArray || (keyTag == std::uint32_t(OT_INTEGER) && intKey >= 0 && intKey < arraySize);
      bool ok = true;
      bool pushed = true;
      // A value is read even when it will not be stored, so that the cursor reaches the next
      // entry.
      switch (U32()) {
        case std::uint32_t(OT_BOOL):
          sq_pushbool(v_, Byte() != 0);
          break;
        case std::uint32_t(OT_INTEGER):
          sq_pushinteger(v_, SQInteger(U32()));
          break;
        case std::uint32_t(OT_FLOAT): {
          const std::uint32_t bits = U32();
          SQFloat f;
          std::memcpy(&f, &bits, 4);
          sq_pushfloat(v_, f);
          break;
        }
        case std::uint32_t(OT_STRING):
          String();
          break;
        case std::uint32_t(OT_ARRAY): {
          // Every element is written as an entry of at least 12 bytes, so a
          // count the data left cannot hold is damage, not an allocation to
          // make. Nested arrays share those bytes: each count is charged to
          // one budget for the whole data, and counts beyond it are refused.
          const std::uint32_t claimed = U32();
          // Example: a claimed count of 1,000,000 with 120 bytes left gives 120 / 12 = 10
          // elements.
          const std::size_t count = std::min<std::size_t>(claimed, Left() / kMinEntrySize);
          // Example: 240 bytes of data start with a budget of 20. An outer array of 15 leaves 5,
          // so a nested array of 10 is refused and the whole decode fails.
          if (count > elementBudget_) {
            ok = false;
            pushed = false;
            break;
          }
          elementBudget_ -= count;
          // The new array starts as count nulls; indices the data never sets stay null.
          sq_newarray(v_, SQInteger(count));
          if (count > 0) ok = Container(sq_gettop(v_), depth + 1);
          break;
        }
        case std::uint32_t(OT_TABLE):
          // A nested container is always new. Storing it replaces whatever the target held at that
          // key, so only the top level is merged.
          sq_newtable(v_);
          ok = Container(sq_gettop(v_), depth + 1);
          break;
        default:
          pushed = false;
      }
      // sq_rawset pops key and value. A key with no value, or a pair the array cannot take, is
      // cleared by the settop below.
      if (pushed && storable) sq_rawset(v_, idx);
      sq_settop(v_, top);
      if (!ok) return false;
    }
  }

 private:
  // pos_ never exceeds size_, because every read is clamped to Left.
  std::size_t Left() const { return size_ - pos_; }
  // A short read fills the missing bytes with zero. Example: with only 0x05 0x00 left, this
  // returns 5 and moves pos_ to the end.
  std::uint32_t U32() {
    std::uint8_t b[4] = {0, 0, 0, 0};
    const std::size_t n = std::min<std::size_t>(4, Left());
    if (n > 0) std::memcpy(b, data_ + pos_, n);
    pos_ += n;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }
  std::uint8_t Byte() { return Left() > 0 ? data_[pos_++] : 0; }
  // Pushes a length-prefixed string; one cut short by the end of the data
  // keeps the bytes that are there.
  void String() {
    const std::uint32_t claimed = U32();
    const std::size_t n = std::min<std::size_t>(claimed, Left());
    sq_pushstring(v_, reinterpret_cast<const SQChar*>(data_ + pos_), SQInteger(n));
    pos_ += n;
  }

  HSQUIRRELVM v_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  // Array elements the data can still hold, all arrays together.
  std::size_t elementBudget_ = size_ / kMinEntrySize;
};

}  // namespace

// out is cleared first, and idx is made absolute because the Encoder pushes onto the stack while
// it works.
bool EncodeSavedTable(HSQUIRRELVM v, SQInteger idx, std::vector<std::uint8_t>& out) {
  out.clear();
  const SQInteger top = sq_gettop(v);
  Encoder encoder(v, out);
  const bool ok = encoder.Container(Sqrat::AbsoluteIndex(v, idx), 0);
  sq_settop(v, top);
  return ok;
}

bool DecodeSavedTable(HSQUIRRELVM v, SQInteger idx, const std::uint8_t* data, std::size_t size) {
  const SQInteger top = sq_gettop(v);
  idx = Sqrat::AbsoluteIndex(v, idx);
  const SQObjectType type = sq_gettype(v, idx);
  bool ok = true;
  // A target that is neither a table nor an array reads nothing and still returns true.
  if (type == OT_TABLE || type == OT_ARRAY) {
    Decoder decoder(v, data, size);
    ok = decoder.Container(idx, 0);
  }
  sq_settop(v, top);
  return ok;
}

bool PackSavedTable(const std::vector<std::uint8_t>& entries, std::vector<std::uint8_t>& file) {
  // This bounds the sizes so they fit zlib's uLong lengths and the 32-bit header.
  if (entries.size() > std::size_t(UINT32_MAX) / 2) return false;
  // compressBound gives the worst-case output size. compress lowers packed to the actual size, and
  // that size is then written as the u32 prefix.
  uLongf packed = compressBound(uLong(entries.size()));
  file.assign(4 + packed, 0);
  if (compress(file.data() + 4, &packed, entries.data(), uLong(entries.size())) != Z_OK) return false;
  file.resize(4 + packed);
  for (int i = 0; i < 4; ++i) file[i] = std::uint8_t(packed >> (8 * i));
  return true;
}

bool UnpackSavedTable(const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>& entries,
                      std::size_t limit) {
  entries.clear();
  // Fewer than 4 bytes means no header: the entries stay empty and the load succeeds with nothing
  // set.
  if (size < 4) return true;
  std::size_t stored =
      std::size_t(file[0]) | std::size_t(file[1]) << 8 | std::size_t(file[2]) << 16 | std::size_t(file[3]) << 24;
  // A header that claims more than the file holds is cut to what is there, so a truncated file
  // inflates as far as its bytes go.
  stored = std::min(stored, size - 4);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(file + 4);
  z.avail_in = uInt(stored);
  // The first buffer is four times the stored size, at least 4096 and at most limit. Example: 1000
  // stored bytes give 4096, and 10000 give 40000. The buffer then doubles until it reaches limit.
  entries.resize(std::min<std::size_t>(std::max<std::size_t>(stored * 4, 4096), limit));
  bool ok = true;
  for (;;) {
    if (z.total_out == entries.size()) {
      if (entries.size() >= limit) {
        // Full: only the stream's end may follow. More data than any save
        // should hold is refused rather than cut.
        Bytef spare;
        z.next_out = &spare;
        z.avail_out = 1;
        // The stream must end without producing the spare byte. Any extra output means the data is
        // over the limit.
        ok = inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1;
        break;
      }
      entries.resize(std::min(entries.size() * 2, limit));
    }
    z.next_out = entries.data() + z.total_out;
    z.avail_out = uInt(entries.size() - z.total_out);
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) break;
    // Damage or a cut stream: keep what came out before it.
    if (r != Z_OK) break;
  }
  // Drops the unfilled tail of the buffer; inflateEnd then frees zlib's state on every path after
  // a successful init.
  entries.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

namespace {

// A short read keeps the bytes that arrived and still returns true. Only a null path or a failed
// open gives false.
bool ReadDiskFile(const char* path, std::vector<std::uint8_t>& out) {
  QV4::FileReader reader;
  if (!path || !reader.Open(path)) return false;
  out.resize(reader.GetSize());
  std::size_t got = 0;
  while (got < out.size()) {
    if (!reader.Read(out.data() + got, std::uint32_t(out.size() - got)) || reader.LastCount() == 0) break;
    got += reader.LastCount();
  }
  out.resize(got);
  return true;
}

}  // namespace

bool SaveTable(const char* path, Sqrat::Object table) {
  HSQUIRRELVM v = table.GetVM();
  // An empty path is refused, as is a table with no VM.
  if (!v || !path || !*path) return false;
  std::vector<std::uint8_t> entries, file;
  const SQInteger top = sq_gettop(v);
  table.Push();
  const bool encoded = EncodeSavedTable(v, -1, entries);
  sq_settop(v, top);
  // Nothing is saved that LoadTable would refuse to read back.
  if (!encoded || entries.size() > kMaxSavedTableData || !PackSavedTable(entries, file)) return false;

  // Resolved once: the temporary name is a disk name already, not a script's.
  const std::string target = QV4::ResolveDiskPath(path);
  // The temporary file sits beside the target, so that the rename replaces the target in one step.
  const std::string temp = target + ".saving";
  QV4::FileWriter writer;
  if (!writer.OpenDiskPath(temp)) return false;
  const bool written = writer.Write(file.data(), std::uint32_t(file.size()));
  // The writer is closed before the rename, whether or not the write succeeded.
  writer.Close();
  if (!written || std::rename(temp.c_str(), target.c_str()) != 0) {
    // On any failure only the temporary file is removed; the existing target is left as it was.
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool LoadTable(const char* path, Sqrat::Object table) {
  HSQUIRRELVM v = table.GetVM();
  // Loading needs an existing table or array to fill; anything else is false before the file is
  // touched.
  if (!v || (table.GetType() != OT_TABLE && table.GetType() != OT_ARRAY)) return false;
  std::vector<std::uint8_t> file, entries;
  if (!ReadDiskFile(path, file)) return false;
  // Fails only when zlib cannot start or the data would inflate past kMaxSavedTableData. A damaged
  // stream still decodes what came out before the damage.
  if (!UnpackSavedTable(file.data(), file.size(), entries)) return false;
  const SQInteger top = sq_gettop(v);
  table.Push();
  const bool ok = DecodeSavedTable(v, -1, entries.data(), entries.size());
  sq_settop(v, top);
  return ok;
}

void RegisterSavedTableFunctions(HSQUIRRELVM vm, Sqrat::Table& table) {
  table.Func("LoadTable", &LoadTable);
  table.Func("SaveTable", &SaveTable);
}

}  // namespace Corvel

// Shared by the blob and io libraries: the byte-stream interface that
// blobs and files implement, and the `std_stream` base class whose methods
// (readn, writen, seek...) both script classes inherit.
#pragma once

#include <cstdint>
#include <vector>

#include "script/squirrel/squirrel.h"

namespace sqstd {

enum SeekOrigin { SeekBegin, SeekCurrent, SeekEnd };

// Owned by the script instance that carries it (freed by its release hook).
class Stream {
 public:
  virtual ~Stream() = default;
  // Each returns the number of bytes moved (0 on failure or at the end).
  virtual SQInteger Read(void* buf, SQInteger n) = 0;
  virtual SQInteger Write(const void* buf, SQInteger n) = 0;
  virtual bool Flush() = 0;
  virtual SQInteger Tell() = 0;
  virtual SQInteger Len() = 0;
  virtual bool Seek(SQInteger offset, SeekOrigin origin) = 0;
  virtual bool IsValid() const = 0;
  virtual bool EOS() = 0;
};

// A growable byte buffer with a read/write pointer. The length (what len()
// reports and reads may reach) is separate from the storage: writes past the
// end extend both, while resize() sets only the storage and shortens the
// length when it cuts into it.
class Blob final : public Stream {
 public:
  explicit Blob(SQInteger size) : data_((size_t)size, 0), size_(size) {}
  SQInteger Read(void* buf, SQInteger n) override;
  SQInteger Write(const void* buf, SQInteger n) override;
  bool Flush() override { return true; }
  SQInteger Tell() override { return pos_; }
  SQInteger Len() override { return size_; }
  bool Seek(SQInteger offset, SeekOrigin origin) override;
  bool IsValid() const override { return true; }
  bool EOS() override { return pos_ >= size_; }
  bool Resize(SQInteger n);
  uint8_t* Data() { return data_.data(); }
  void CopyFrom(const Blob& o) {
    data_ = o.data_;
    size_ = o.size_;
  }

 private:
  std::vector<uint8_t> data_;
  SQInteger size_ = 0;
  SQInteger pos_ = 0;
};

// Type tags: the address identifies the class; sq_getinstanceup with the
// stream tag accepts every class derived from std_stream.
extern const char kStreamTag;
extern const char kBlobTag;
extern const char kFileTag;

// The stream behind the instance at idx (null with a script error set when
// it is not a live instance of the tagged class).
Stream* GetStream(HSQUIRRELVM v, SQInteger idx, const void* tag);

// A native constructor may only fill a fresh instance of its own class (or a
// subclass): called on anything else through `constructor.call`, it would
// hand another class's methods a pointer of the wrong type. False with a
// script error set when `this` (slot 1) is not such an instance.
bool FreshInstanceOf(HSQUIRRELVM v, const void* tag);

// Pushes the std_stream class, creating it in the registry on first use.
void PushStreamClass(HSQUIRRELVM v);

struct Method {
  const char* name;
  SQFUNCTION f;
  SQInteger nparams;
  const char* mask;
  bool isstatic;
};
// Adds native closures to the class or table at -1.
void AddMethods(HSQUIRRELVM v, const Method* methods);
// Creates a class derived from std_stream with the given tag and methods,
// stores it as registry[regname] and in the table at -1 as name.
void RegisterStreamClass(HSQUIRRELVM v, const char* name, const char* regname, const void* tag, const Method* methods);

// Registry key of the blob class (sqstd_createblob pushes an instance of it).
extern const char kBlobClassKey[];

}  // namespace sqstd

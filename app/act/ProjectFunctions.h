#pragma once
// The game's own "libact" script functions that need no act host: GetFileHash and
// GetStringSlicePos, and the raw disk reader LoadTMX uses for maps under "user_map/". The act
// host binds the natives into "libact" after its base functions.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "act/binding/FileIO.h"
#include "script/squirrel/squirrel.h"
#include "tilemap/TMXFileResource.h"

namespace Act {

// The byte offset of the first character boundary at or after byte n of CP932 text (a
// double-byte character is one step), or the text's length; 0 for n <= 0 or no text.
int GetStringSlicePos(const char* text, int n);

// A disk file read through the C runtime, for maps that the player saved beside the game
// ("user_map/..."), which never come from the packages. The path is resolved like every disk
// path from scripts ('\\' or '/', any letter case). One thread at a time.
class CFileIO_ReaderRaw : public IFileIO {
 public:
  CFileIO_ReaderRaw() = default;
  ~CFileIO_ReaderRaw() override { Close(); }
  CFileIO_ReaderRaw(const CFileIO_ReaderRaw&) = delete;
  CFileIO_ReaderRaw& operator=(const CFileIO_ReaderRaw&) = delete;

  bool Open(const char* path) override;
  // True only when all size bytes arrived.
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void*, unsigned) override { return false; }
  // fseek's result (0 on success) rather than a position.
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  bool GetInner(const std::type_info&, void**) override { return false; }
  // 0 when closed.
  uint64_t GetSize() override;

 private:
  std::FILE* file_ = nullptr;
};

// The reader LoadTMX parses a map from: a path beginning "user_map/" is read from disk, every
// other path through the installed file factory. Null when it cannot be opened; the caller owns
// the stream.
IFileIO* OpenTileMapReader(const char* path);

// LoadTMX's map loading: opens path (see OpenTileMapReader), parses it, hands the map to
// onLoaded before the tileset images load, loads them from the program's folder and names the
// map "tmx". A map that fails to parse still gives a resource with what was read, and the
// reason goes to standard error as "LoadTMX: <path>: <reason>". Null only when the file cannot
// be opened. The result is a copy of the map's self-reference: whoever drops the map for good
// (the act it was added to, or the caller when building the act fails) calls DetachSelf.
std::shared_ptr<Resource> LoadTileMapResource(const char* path,
                                              const std::function<void(ActEx::TMXFileResource&)>& onLoaded);

// Natives for "libact". GetFileHash(path): the content hash of a file of the package set, 0
// when it cannot be opened. GetStringSlicePos(text, n). A wrong argument count raises
// "Invalid arguments.".
SQInteger GetFileHashNative(HSQUIRRELVM vm);
SQInteger GetStringSlicePosNative(HSQUIRRELVM vm);

}  // namespace Act

/*
 * Provides the project's libact natives and the raw disk reader for saved maps. GetStringSlicePos
 * steps through CP932 text one character at a time, and its native only checks and unwraps the
 * script arguments. CFileIO_ReaderRaw reads a resolved disk path through the C runtime.
 * OpenTileMapReader chooses that reader for "user_map/" paths and OpenFileForRead for every other
 * path. LoadTileMapResource parses from the chosen reader, closes it, runs the callback, then
 * loads the textures.
 */
#include "app/act/ProjectFunctions.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/host/text/Cp932.h"

namespace Act {

int GetStringSlicePos(const char* text, int n) {
  if (!text) return 0;
  const char* p = text;
  while (p - text < n && *p) p = host::text::Next(p);
  return static_cast<int>(p - text);
}

bool CFileIO_ReaderRaw::Open(const char* path) {
  Close();
  if (!path) return false;
  file_ = std::fopen(QV4::ResolveDiskPath(path).c_str(), "rb");
  if (!file_) return false;
  // A folder opens on this system but not on the one the maps were made for: refuse it.
  struct stat info {};
  if (::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
    Close();
    return false;
  }
  return true;
}

bool CFileIO_ReaderRaw::Read(void* buffer, unsigned size) {
  if (!file_ || size == 0) return false;
  // One item of size bytes, so a short read returns false even though the file position has moved.
  return std::fread(buffer, size, 1, file_) == 1;
}

uint32_t CFileIO_ReaderRaw::Seek(unsigned offset, int origin) {
  if (!file_) return static_cast<uint32_t>(-1);
  // Any origin other than 1 or 2 counts as SEEK_SET.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  // A failing fseek gives -1, which becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(std::fseek(file_, static_cast<long>(offset), whence));
}

void CFileIO_ReaderRaw::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

uint64_t CFileIO_ReaderRaw::GetSize() {
  if (!file_) return 0;
  const long here = std::ftell(file_);
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file_);
  // Restores the caller's position after measuring the size.
  std::fseek(file_, here, SEEK_SET);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

IFileIO* OpenTileMapReader(const char* path) {
  if (!path) return nullptr;
  // The 9 is the length of "user_map/".
  if (std::strncmp(path, "user_map/", 9) == 0) {
    auto* reader = new CFileIO_ReaderRaw;
    if (reader->Open(path)) return reader;
    delete reader;
    return nullptr;
  }
  return OpenFileForRead(path);
}

std::shared_ptr<Resource> LoadTileMapResource(const char* path,
                                              const std::function<void(ActEx::TMXFileResource&)>& onLoaded) {
  FileIOPtr reader(OpenTileMapReader(path));
  if (!reader) return nullptr;
  auto* map = new ActEx::TMXFileResource;
  // The self-reference is taken before parsing, so a map that fails to load is still returned.
  std::shared_ptr<Resource> held = map->SelfRef();
  if (!map->Load(reader.get(), 0)) std::fprintf(stderr, "LoadTMX: %s: %s\n", path, map->LastError().c_str());
  // The stream is closed before the callback and texture loading run.
  reader.reset();
  if (onLoaded) onLoaded(*map);
  map->LoadTexture(nullptr);
  map->stName = "tmx";
  return held;
}

SQInteger GetFileHashNative(HSQUIRRELVM vm) {
  if (sq_gettop(vm) != 2) return sq_throwerror(vm, "Invalid arguments.");
  const SQChar* path = nullptr;
  if (SQ_FAILED(sq_getstring(vm, 2, &path))) return sq_throwerror(vm, "Invalid arguments.");
  sq_pushinteger(vm, static_cast<SQInteger>(QV4::GetFileHash(path)));
  return 1;
}

SQInteger GetStringSlicePosNative(HSQUIRRELVM vm) {
  if (sq_gettop(vm) != 3) return sq_throwerror(vm, "Invalid arguments.");
  const SQChar* text = nullptr;
  SQInteger n = 0;
  if (SQ_FAILED(sq_getstring(vm, 2, &text)) || SQ_FAILED(sq_getinteger(vm, 3, &n)))
    return sq_throwerror(vm, "Invalid arguments.");
  sq_pushinteger(vm, GetStringSlicePos(text, static_cast<int>(n)));
  return 1;
}

}  // namespace Act

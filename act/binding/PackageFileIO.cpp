#include "act/binding/PackageFileIO.h"

#include <cstdint>

#include "platform/files/PackageFileSystem.h"

namespace Act {

bool CFileIO_Reader::Open(const char* path) {
  if (path == nullptr) return false;
  return reader_.OpenFromPackage(path, QV4::GetPackageFileSystem());
}

bool CFileIO_Reader::Read(void* buffer, unsigned size) {
  if (size == 0) return false;
  // The package reader delivers what the entry still holds; a short read is a
  // failure here, so a cut record never passes for a whole one.
  return reader_.Read(buffer, size) && reader_.LastCount() == size;
}

bool CFileIO_Reader::Write(const void*, unsigned) { return false; }

uint32_t CFileIO_Reader::Seek(unsigned offset, int origin) {
  // The distance is signed, so callers (plug-ins among them) can step back; the package reader
  // refuses a target before the entry's start or past its end and stays where it was.
  const std::int64_t position = reader_.Seek(static_cast<std::int32_t>(offset), origin);
  if (position < 0) return reader_.Tell();
  return static_cast<uint32_t>(position);
}

void CFileIO_Reader::Close() { reader_.Close(); }

bool CFileIO_Reader::GetInner(const std::type_info& type, void** out) {
  if (type != typeid(QV4::PackageFileReader)) return false;
  *out = &reader_;
  return true;
}

uint64_t CFileIO_Reader::GetSize() { return reader_.GetSize(); }

bool CFileIO_Writer::Open(const char* path) { return path != nullptr && writer_.Open(path); }

bool CFileIO_Writer::Read(void*, unsigned) { return false; }

bool CFileIO_Writer::Write(const void* buffer, unsigned size) {
  if (size == 0) return true;
  return writer_.Write(buffer, size);
}

uint32_t CFileIO_Writer::Seek(unsigned offset, int origin) {
  // Signed, as for the reader: stepping back to patch a header must not jump 4 GiB forward.
  const std::int64_t position = writer_.Seek(static_cast<std::int32_t>(offset), origin);
  if (position < 0) return writer_.Tell();
  return static_cast<uint32_t>(position);
}

void CFileIO_Writer::Close() { writer_.Close(); }

bool CFileIO_Writer::GetInner(const std::type_info& type, void** out) {
  if (type != typeid(QV4::FileWriter)) return false;
  *out = &writer_;
  return true;
}

uint64_t CFileIO_Writer::GetSize() { return 0; }

namespace {

template <typename Stream>
IFileIO* CreateOpened(const char* path) {
  auto stream = std::make_unique<Stream>();
  if (!stream->Open(path)) return nullptr;
  return stream.release();
}

}  // namespace

IFileIO* CreatePackageFileReader(const char* path) { return CreateOpened<CFileIO_Reader>(path); }

IFileIO* CreateDiskFileWriter(const char* path) { return CreateOpened<CFileIO_Writer>(path); }

void InstallPackageFileFactories() { InstallFileFactories(&CreatePackageFileReader, &CreateDiskFileWriter); }

}  // namespace Act

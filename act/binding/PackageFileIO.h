#pragma once
// The act streams that the program installs at start-up: reads come from the
// data packages (or plain files while no package set is installed), writes go
// to plain files.

#include "act/binding/FileIO.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileWriter.h"

namespace Act {

// One file of the process-wide package set. Positions and size are the
// entry's own, so record loaders bound their counts by what the entry holds.
class CFileIO_Reader : public IFileIO {
 public:
  bool Open(const char* path) override;
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void* buffer, unsigned size) override;
  // The offset is a signed distance; a move before the entry's start or past
  // its end leaves the position where it was and returns it.
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  bool GetInner(const std::type_info& type, void** out) override;
  uint64_t GetSize() override;

 private:
  QV4::PackageFileReader reader_;
};

// A plain file, created or truncated on open. Reports size 0.
class CFileIO_Writer : public IFileIO {
 public:
  bool Open(const char* path) override;
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void* buffer, unsigned size) override;
  // The offset is a signed distance, so a header can be patched after the body.
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  bool GetInner(const std::type_info& type, void** out) override;
  uint64_t GetSize() override;

 private:
  QV4::FileWriter writer_;
};

// New opened streams owned by the caller, or null when the open fails. These
// are what InstallPackageFileFactories installs.
IFileIO* CreatePackageFileReader(const char* path);
IFileIO* CreateDiskFileWriter(const char* path);

// Installs the two factories above as the process-wide act file factories.
void InstallPackageFileFactories();

}  // namespace Act

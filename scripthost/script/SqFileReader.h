#pragma once
// The script class FileReader: a reader of one file for scripts, opened on
// disk (Open) or through the package set (OpenFromPackage), with typed reads
// of little-endian values. Closed when the script instance goes.

#include <string>

#include "platform/files/FileReader.h"
#include "script/sqrat/sqrat.h"

namespace Corvel {

class SqFileReader : public QV4::PackageFileReader {
 public:
  // A disk file, outside the package set (no mask).
  bool Open(const char* path) override;
  using QV4::PackageFileReader::Open;

  // Reads that find fewer bytes than they need (or a closed reader) give 0,
  // 0.0, false and "" instead of whatever was in memory.
  int ReadInt();
  float ReadFloat();
  bool ReadBool();
  // A u32 byte length, then the bytes; a length beyond the rest of the file
  // gives the bytes that are there.
  std::string ReadString();
};

// Registers the script class FileReader into table (the script system does
// this while it registers its value classes).
void RegisterFileReaderClass(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel

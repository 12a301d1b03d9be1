#pragma once
// Where sound files come from. The loaders read through SoundSource, a byte
// stream over one file whose offsets count from the file's own start (for a
// packaged file: from its entry). OpenSoundSource goes through the installed
// opener; by default that reads the package set it is given, or plain disk
// files when given none.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QV4 {

class PackageFileSystem;

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Reads up to bytes from the current position; returns what was delivered.
  virtual uint32_t Read(void* destination, uint32_t bytes) = 0;
  // Moves to an absolute position; positions past the end are allowed (reads
  // there deliver nothing), negative ones are refused.
  virtual bool Seek(int64_t position) = 0;
  virtual uint32_t Tell() const = 0;
  virtual uint32_t Size() const = 0;
};

using SoundSourceOpener =
    std::function<std::unique_ptr<SoundSource>(const std::string& name, const PackageFileSystem* packages)>;

// Opens a file by name through the given package set (null: plain disk files).
std::unique_ptr<SoundSource> OpenSoundSource(const std::string& name, const PackageFileSystem* packages);

// The process-wide package set that streams and loop-point files are read through.
const PackageFileSystem* CurrentSoundPackages();

// Replaces the opener (an empty function restores the package opener).
void SetSoundSourceOpener(SoundSourceOpener opener);

std::unique_ptr<SoundSource> OpenPackageSoundSource(const std::string& name, const PackageFileSystem* packages);
std::unique_ptr<SoundSource> MakeMemorySoundSource(std::shared_ptr<const std::vector<uint8_t>> bytes);

// A named set of in-memory files, installable as the opener.
class MemorySoundFiles {
 public:
  void Add(const std::string& name, std::vector<uint8_t> bytes);
  std::unique_ptr<SoundSource> Open(const std::string& name) const;
  SoundSourceOpener Opener() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;  // guarded by lock_
};

}  // namespace QV4

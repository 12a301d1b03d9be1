/*
 * Opens sound files as SoundSource byte streams, from the package set (or disk) or from memory.
 * OpenSoundSource copies the installed opener under its lock and calls it outside, using the
 * package opener when none is installed. MemorySoundFiles keeps named byte vectors and hands out
 * sources that share them.
 */
#include "platform/sound/SoundFiles.h"

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"

#include <algorithm>
#include <cstring>

namespace QV4 {

namespace {

// A file of the package set, or a plain disk file when there is no set.
class PackageSource final : public SoundSource {
 public:
  uint32_t Read(void* destination, uint32_t bytes) override {
    // At or past the entry's end nothing is delivered and the reader is not asked.
    if (bytes == 0 || position_ >= reader_.GetSize()) return 0;
    // A failed read delivers nothing and the position stays.
    if (!reader_.Read(destination, bytes)) return 0;
    // The position moves by what the reader really delivered, which may be less than asked.
    position_ += reader_.LastCount();
    return reader_.LastCount();
  }
  bool Seek(int64_t position) override {
    if (position < 0 || position > int64_t(UINT32_MAX)) return false;
    // The reader refuses positions past the entry; reads from there simply deliver nothing.
    if (position <= int64_t(reader_.GetSize()) && reader_.Seek(position, kSeekBegin) < 0) return false;
    // Recorded even past the end, so Tell reports it and Read delivers nothing there.
    position_ = uint32_t(position);
    return true;
  }
  uint32_t Tell() const override { return position_; }
  uint32_t Size() const override { return reader_.GetSize(); }

  PackageFileReader reader_;

 private:
  uint32_t position_ = 0;
};

class MemorySource final : public SoundSource {
 public:
  explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

  uint32_t Read(void* destination, uint32_t bytes) override {
    const uint32_t size = Size();
    if (bytes == 0 || position_ >= size) return 0;
    // Clamped to what is left, e.g. size 100, position 90 and a request of 50 copy 10 bytes.
    bytes = std::min(bytes, size - position_);
    std::memcpy(destination, bytes_->data() + position_, bytes);
    position_ += bytes;
    return bytes;
  }
  bool Seek(int64_t position) override {
    if (position < 0 || position > int64_t(UINT32_MAX)) return false;
    // Any position up to UINT32_MAX is taken; past the end Read delivers nothing.
    position_ = uint32_t(position);
    return true;
  }
  uint32_t Tell() const override { return position_; }
  // A vector longer than UINT32_MAX bytes is seen as only its first UINT32_MAX bytes.
  uint32_t Size() const override { return uint32_t(std::min<size_t>(bytes_->size(), UINT32_MAX)); }

 private:
  // Shared, so a source keeps its bytes even after Add replaces the file under its name.
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  uint32_t position_ = 0;
};

std::mutex gOpenerLock;
SoundSourceOpener gOpener;  // guarded by gOpenerLock; empty means disk

}  // namespace

std::unique_ptr<SoundSource> OpenPackageSoundSource(const std::string& name, const PackageFileSystem* packages) {
  auto source = std::make_unique<PackageSource>();
  // Null when the package reader cannot open the name.
  if (!source->reader_.OpenFromPackage(name, packages)) return nullptr;
  return source;
}

std::unique_ptr<SoundSource> MakeMemorySoundSource(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<SoundSource> OpenSoundSource(const std::string& name, const PackageFileSystem* packages) {
  SoundSourceOpener opener;
  {
    std::lock_guard lock(gOpenerLock);
    // Copied under the lock and called outside it, so opening a file does not hold gOpenerLock and
    // SetSoundSourceOpener need not wait for it.
    opener = gOpener;
  }
  if (opener) return opener(name, packages);
  return OpenPackageSoundSource(name, packages);
}

const PackageFileSystem* CurrentSoundPackages() { return GetPackageFileSystem(); }

void SetSoundSourceOpener(SoundSourceOpener opener) {
  std::lock_guard lock(gOpenerLock);
  gOpener = std::move(opener);
}

void MemorySoundFiles::Add(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard lock(lock_);
  // The same name replaces the earlier bytes; sources already open keep the old ones.
  files_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

std::unique_ptr<SoundSource> MemorySoundFiles::Open(const std::string& name) const {
  std::lock_guard lock(lock_);
  auto it = files_.find(name);
  if (it == files_.end()) return nullptr;
  // An unknown name gives null.
  return MakeMemorySoundSource(it->second);
}

SoundSourceOpener MemorySoundFiles::Opener() const {
  // The opener calls Open on this set, which must stay alive while the opener is installed; the
  // package argument is ignored.
  return [this](const std::string& name, const PackageFileSystem*) { return Open(name); };
}

}  // namespace QV4

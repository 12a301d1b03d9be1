#include "platform/sound/SoundFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace QV4 {

namespace {

class DiskSource final : public SoundSource {
public:
    DiskSource(std::FILE* file, uint32_t size) : file_(file), size_(size) {}
    ~DiskSource() override { std::fclose(file_); }

    uint32_t Read(void* destination, uint32_t bytes) override
    {
        if (bytes == 0 || position_ >= size_) return 0;
        bytes = std::min(bytes, size_ - position_);
        const size_t got = std::fread(destination, 1, bytes, file_);
        position_ += uint32_t(got);
        return uint32_t(got);
    }
    bool Seek(int64_t position) override
    {
        if (position < 0 || position > int64_t(UINT32_MAX)) return false;
        if (position <= int64_t(size_) && std::fseek(file_, long(position), SEEK_SET) != 0) return false;
        position_ = uint32_t(position);
        return true;
    }
    uint32_t Tell() const override { return position_; }
    uint32_t Size() const override { return size_; }

private:
    std::FILE* file_;
    uint32_t size_;
    uint32_t position_ = 0;
};

class MemorySource final : public SoundSource {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

    uint32_t Read(void* destination, uint32_t bytes) override
    {
        const uint32_t size = Size();
        if (bytes == 0 || position_ >= size) return 0;
        bytes = std::min(bytes, size - position_);
        std::memcpy(destination, bytes_->data() + position_, bytes);
        position_ += bytes;
        return bytes;
    }
    bool Seek(int64_t position) override
    {
        if (position < 0 || position > int64_t(UINT32_MAX)) return false;
        position_ = uint32_t(position);
        return true;
    }
    uint32_t Tell() const override { return position_; }
    uint32_t Size() const override { return uint32_t(std::min<size_t>(bytes_->size(), UINT32_MAX)); }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    uint32_t position_ = 0;
};

std::mutex gOpenerLock;
SoundSourceOpener gOpener;  // guarded by gOpenerLock; empty means disk
std::atomic<const PackageFileSystem*> gPackages{nullptr};

}  // namespace

std::unique_ptr<SoundSource> OpenDiskSoundSource(const std::string& path)
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > long(UINT32_MAX) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return std::make_unique<DiskSource>(f, uint32_t(size));
}

std::unique_ptr<SoundSource> MakeMemorySoundSource(std::shared_ptr<const std::vector<uint8_t>> bytes)
{
    return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<SoundSource> OpenSoundSource(const std::string& name, const PackageFileSystem* packages)
{
    SoundSourceOpener opener;
    {
        std::lock_guard lock(gOpenerLock);
        opener = gOpener;
    }
    if (opener) return opener(name, packages);
    return OpenDiskSoundSource(name);
}

const PackageFileSystem* CurrentSoundPackages() { return gPackages.load(); }
void SetCurrentSoundPackages(const PackageFileSystem* packages) { gPackages.store(packages); }

void SetSoundSourceOpener(SoundSourceOpener opener)
{
    std::lock_guard lock(gOpenerLock);
    gOpener = std::move(opener);
}

void MemorySoundFiles::Add(const std::string& name, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(lock_);
    files_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

std::unique_ptr<SoundSource> MemorySoundFiles::Open(const std::string& name) const
{
    std::lock_guard lock(lock_);
    auto it = files_.find(name);
    if (it == files_.end()) return nullptr;
    return MakeMemorySoundSource(it->second);
}

SoundSourceOpener MemorySoundFiles::Opener() const
{
    return [this](const std::string& name, const PackageFileSystem*) { return Open(name); };
}

}  // namespace QV4

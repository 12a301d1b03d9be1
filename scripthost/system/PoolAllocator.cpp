#include "scripthost/system/PoolAllocator.h"

#include <cstring>
#include <functional>

namespace Sqrat {
namespace {

// Chunks are as small as 12 bytes and only 4-aligned, so links are copied in
// and out rather than read through a pointer-typed lvalue.
void* LoadLink(const void* at) {
  void* link;
  std::memcpy(&link, at, sizeof link);
  return link;
}

void StoreLink(void* at, void* link) { std::memcpy(at, &link, sizeof link); }

}  // namespace

ChunkPool::ChunkPool(std::size_t chunkSize, std::size_t alignment) : alignment_(alignment) {
  if (alignment_ < 1) alignment_ = 1;
  std::size_t size = chunkSize < sizeof(void*) ? sizeof(void*) : chunkSize;
  chunkSize_ = (size + alignment_ - 1) / alignment_ * alignment_;
}

ChunkPool::~ChunkPool() {
  while (blocks_) {
    void* next = LoadLink(blocks_);
    ::operator delete(blocks_, std::align_val_t(alignof(std::max_align_t)));
    blocks_ = next;
  }
}

void ChunkPool::Grow() {
  // The block's first bytes link it to the previous block; chunks start at
  // the next multiple of the alignment.
  std::size_t header = (sizeof(void*) + alignment_ - 1) / alignment_ * alignment_;
  if (header < alignof(std::max_align_t)) header = alignof(std::max_align_t);
  std::size_t count = nextBlockChunks_;
  auto* block = static_cast<unsigned char*>(
      ::operator new(header + count * chunkSize_, std::align_val_t(alignof(std::max_align_t))));
  StoreLink(block, blocks_);
  blocks_ = block;
  ++blockCount_;
  nextBlockChunks_ *= 2;
  // Thread back to front so the first chunk handed out is the lowest.
  for (std::size_t i = count; i-- > 0;) {
    void* chunk = block + header + i * chunkSize_;
    StoreLink(chunk, freeList_);
    freeList_ = chunk;
  }
}

void* ChunkPool::Allocate() {
  if (!freeList_) Grow();
  void* chunk = freeList_;
  freeList_ = LoadLink(chunk);
  ++inUse_;
  return chunk;
}

void ChunkPool::Free(void* chunk) {
  if (!chunk) return;
  // The free list stays in address order, so allocations keep coming from the
  // lowest free chunks and live values stay packed at the front of the blocks.
  // Freeing the chunk just taken (the lowest) is the common case and costs one step.
  const std::less<const void*> below;
  if (!freeList_ || below(chunk, freeList_)) {
    StoreLink(chunk, freeList_);
    freeList_ = chunk;
  } else {
    void* previous = freeList_;
    for (void* next = LoadLink(previous); next && below(next, chunk); next = LoadLink(next)) previous = next;
    StoreLink(chunk, LoadLink(previous));
    StoreLink(previous, chunk);
  }
  --inUse_;
}

}  // namespace Sqrat

#include "game/animation/TakeData.h"

#include <mutex>

namespace Corvel {

namespace {

// Records are never returned to the system: the pool only grows, and a freed
// record waits on the free list for the next piece.
struct PieceSourcePool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Actor2DPieceSource[]>> chunks;  // guarded by mutex
  std::vector<Actor2DPieceSource*> free;                      // guarded by mutex
  std::size_t nextChunk = 32;                                 // guarded by mutex
  std::size_t capacity = 0;                                   // guarded by mutex
};

PieceSourcePool& Pool() {
  static PieceSourcePool* pool = new PieceSourcePool;  // outlives every piece, even static ones
  return *pool;
}

}  // namespace

Actor2DPieceSource* Actor2DPieceSource::Acquire() {
  PieceSourcePool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  if (pool.free.empty()) {
    const std::size_t n = pool.nextChunk;
    pool.chunks.push_back(std::make_unique<Actor2DPieceSource[]>(n));
    Actor2DPieceSource* chunk = pool.chunks.back().get();
    for (std::size_t i = n; i-- > 0;) pool.free.push_back(chunk + i);
    pool.capacity += n;
    pool.nextChunk = n * 2;
  }
  Actor2DPieceSource* record = pool.free.back();
  pool.free.pop_back();
  *record = Actor2DPieceSource{};
  return record;
}

void Actor2DPieceSource::Release(Actor2DPieceSource* record) {
  if (!record) return;
  PieceSourcePool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  pool.free.push_back(record);
}

std::size_t Actor2DPieceSource::PoolCapacity() {
  PieceSourcePool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  return pool.capacity;
}

Actor2DSpritePiece::Actor2DSpritePiece(const Actor2DSpritePiece& other)
    : sprite(other.sprite), blend(other.blend), color(other.color) {
  if (other.source) SetSource(*other.source);
}

Actor2DSpritePiece& Actor2DSpritePiece::operator=(const Actor2DSpritePiece& other) {
  if (this == &other) return *this;
  sprite = other.sprite;
  blend = other.blend;
  color = other.color;
  if (other.source) {
    SetSource(*other.source);
  } else {
    Actor2DPieceSource::Release(source);
    source = nullptr;
  }
  return *this;
}

Actor2DSpritePiece::~Actor2DSpritePiece() { Actor2DPieceSource::Release(source); }

void Actor2DSpritePiece::SetSource(const Actor2DPieceSource& values) {
  if (!source) source = Actor2DPieceSource::Acquire();
  *source = values;
}

}  // namespace Corvel

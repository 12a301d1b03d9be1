#pragma once
// QV4::_Take: the key-frame animation of a node hierarchy, read from a mesh
// take file of the packages: a table of named takes and a tree of nodes, each
// animated node holding, per take, a 3-vector track, a rotation track and a
// second 3-vector track. Nothing in the engine plays them; this is the data a
// consumer reads.
//
// File (no magic; a first word "QVTK" is refused): take count F, F x (name,
// value), F values, the root (name, animated byte, never tracks), then the
// children depth first. A track is K, K times, K2 (= K), K2 values.
//
// Ownership and threads: held by shared pointer (QV4::Graphics::LoadTake);
// loaded on one thread, then only read. No locks.
#include "platform/graphics/mesh/ByteCursor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace QV4 {

inline constexpr std::uint32_t kTakeRefusedMagic = 0x4B545651;  // "QVTK"
inline constexpr int kMaxTakeDepth = 256;

// One key track. Times and values hold one element more than the keys: the
// time 0xFFFFFFFF and a copy of the last value. The first time is 0.
struct TakeTrack {
  std::uint32_t keyCount = 0;
  std::vector<std::uint32_t> times;
  std::vector<float> values;  // keyCount + 1 values of `width` floats
  std::uint32_t width = 3;
};

class TakeNode {
 public:
  virtual ~TakeNode() = default;

  std::uint32_t index = 0;
  TakeNode* parent = nullptr;
  std::string name;
  std::uint8_t animated = 0;
  // One track per take each; empty when the node is not animated.
  std::vector<TakeTrack> firstVectors;
  std::vector<TakeTrack> rotations;
  std::vector<TakeTrack> secondVectors;
};

class _Take {
 public:
  _Take();
  ~_Take();
  _Take(const _Take&) = delete;
  _Take& operator=(const _Take&) = delete;

  // False when the file cannot be opened, begins with "QVTK", or is damaged
  // (cut short, a count larger than the file, K2 != K, a tree too deep).
  bool Load(const char* path);
  bool LoadFromMemory(const std::uint8_t* data, std::size_t size);

  std::vector<TakeNode*> nodes;  // owned; root first, depth first, then one null entry
  std::uint32_t nodeCount = 0;
  std::uint32_t takeCount = 0;
  std::vector<std::uint32_t> takeValues;
  std::unordered_map<std::string, std::uint32_t> takeTable;
  std::unordered_map<std::string, std::uint32_t> nodeTable;  // every node but the root

 private:
  void Clear();
  bool ReadChildren(ByteCursor& in, TakeNode* parent, int depth);
};

}  // namespace QV4

/*
 * Parses a take file into _Take in this order: a counted table of take names and values, the take
 * values, a root node, then the rest of the tree, which ReadChildren reads recursively. An
 * animated node gets three tracks per take, and ReadTrack reads and finishes each one. Nodes live
 * as owned raw pointers in nodes. Any failure after the first word calls Clear, so a failed load
 * leaves the object empty.
 */
#include "platform/graphics/mesh/Take.h"

namespace QV4 {

namespace {

bool ReadTrack(ByteCursor& in, TakeTrack& track, std::uint32_t width) {
  track.width = width;
  const std::uint32_t k = in.U32();
  // Checks that the k times plus the K2 word can fit before anything is read.
  if (!in.Fits(std::uint64_t(k) + 1, 4)) return in.Fail();
  in.Array(track.times, k);
  const std::uint32_t k2 = in.U32();
  // Times and values are indexed by one key: counts that differ are refused.
  if (k2 != k) return in.Fail();
  in.Array(track.values, std::uint64_t(k2) * width);
  if (!in.ok()) return false;
  track.keyCount = k2;
  // Example with k = 2 and width 3: times [a, b] become [0, b, 0xFFFFFFFF], and the six values
  // gain a copy of the last three, nine in all. With k = 0 the times are [0xFFFFFFFF] and the
  // values are three zeros.
  if (k > 0) track.times[0] = 0;
  track.times.push_back(0xFFFFFFFFu);
  if (k2 > 0) {
    track.values.insert(track.values.end(), track.values.end() - width, track.values.end());
  } else {
    track.values.resize(width, 0.0f);
  }
  return true;
}

}  // namespace

// Both tables start with eight buckets and rehash once they hold more entries than buckets.
_Take::_Take() : takeTable(8), nodeTable(8) {
  takeTable.max_load_factor(1.0f);
  nodeTable.max_load_factor(1.0f);
}

_Take::~_Take() { Clear(); }

void _Take::Clear() {
  for (TakeNode* node : nodes) delete node;
  nodes.clear();
  nodeCount = takeCount = 0;
  takeValues.clear();
  takeTable.clear();
  nodeTable.clear();
}

bool _Take::ReadChildren(ByteCursor& in, TakeNode* parent, int depth) {
  const std::uint32_t count = in.U32();
  // A node is at least a name length and the animated byte.
  if (!in.Fits(count, 5)) return in.Fail();
  // Children are refused at depth kMaxTakeDepth or deeper; the root's children start at depth 1.
  if (count > 0 && depth >= kMaxTakeDepth) return in.Fail();
  for (std::uint32_t i = 0; i < count; ++i) {
    auto node = std::make_unique<TakeNode>();
    in.String(node->name);
    node->animated = in.U8();
    if (!in.ok()) return false;
    if (node->animated) {
      // Each take has three tracks of at least two count words.
      if (!in.Fits(takeCount, 3 * 8)) return in.Fail();
      node->firstVectors.resize(takeCount);
      node->rotations.resize(takeCount);
      node->secondVectors.resize(takeCount);
      for (std::uint32_t t = 0; t < takeCount; ++t) {
        if (!ReadTrack(in, node->firstVectors[t], 3) || !ReadTrack(in, node->rotations[t], 4) ||
            !ReadTrack(in, node->secondVectors[t], 3))
          return false;
      }
    }
    // index is the node's position in nodes. A later node with the same name replaces the earlier
    // one in nodeTable.
    node->index = std::uint32_t(nodes.size());
    node->parent = parent;
    nodeTable[node->name] = node->index;
    // The node goes into nodes before its children are read, so a failure below still leaves it
    // where Clear deletes it.
    TakeNode* raw = node.release();
    nodes.push_back(raw);
    if (!ReadChildren(in, raw, depth + 1)) return false;
  }
  return in.ok();
}

bool _Take::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  Clear();
  ByteCursor in(data, size);
  const std::uint32_t first = in.U32();
  if (!in.ok() || first == kTakeRefusedMagic) return false;
  takeCount = first;
  // Each take is a name length, its table value and its value word.
  if (!in.Fits(takeCount, 12)) {
    Clear();
    return false;
  }
  for (std::uint32_t i = 0; i < takeCount; ++i) {
    std::string name;
    in.String(name);
    const std::uint32_t value = in.U32();
    // The loop stops at the first failed read, and the in.ok() check after the root then decides
    // the load.
    if (!in.ok()) break;
    takeTable[name] = value;
  }
  in.Array(takeValues, takeCount);
  auto root = std::make_unique<TakeNode>();
  in.String(root->name);
  in.U8();  // the root never has tracks, whatever its byte says
  if (!in.ok()) {
    Clear();
    return false;
  }
  nodes.push_back(root.release());
  if (!ReadChildren(in, nodes[0], 1)) {
    Clear();
    return false;
  }
  nodeCount = std::uint32_t(nodes.size());
  // nodeCount does not count this null end entry.
  nodes.push_back(nullptr);
  return true;
}

bool _Take::Load(const char* path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadPackageEntry(path, bytes)) return false;
  return LoadFromMemory(bytes.data(), bytes.size());
}

}  // namespace QV4

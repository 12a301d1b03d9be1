// Script tables: a chained scatter table laid out as 3.0.3 lays its tables out, so that walking
// the nodes in order (foreach, sq_next, clone, the writers) visits the slots in 3.0.3's order.
#pragma once

#include <bit>

#include "script/squirrel/sqobject.h"

// The layout:
// - a power-of-two node array (at least 4 nodes); collisions chain through `next` inside it;
// - a key goes to its main position (sq_hashkey & (size - 1)) when that holds no key; else the
//   node at the free pointer takes it, or takes the occupant when the occupant is out of its own
//   main position and lies above the free pointer; the free pointer then moves down to a node
//   with no key and no link, and the table is rebuilt when it passes node 0;
// - removing a key clears its node but leaves it in its chain, then rebuilds as a rebuild
//   decides: grown when three quarters of the nodes are still in use, halved at a quarter;
// - a rebuild doubles (three quarters in use), halves (a quarter) or keeps the size, and inserts
//   the old slots again in node order; a clone is its slots inserted again in node order into as
//   many nodes;
// - a literal or a table made with room for n slots starts with n nodes rounded up to a power of
//   two.
// What keeps it cheap without changing where anything lands:
// - every node links back to the node whose next it is (`prev`): a key moved out of the way
//   relinks without walking its chain. Only free nodes get linked, and the free pointer never
//   comes back up past a linked node, so a node has one such node at most;
// - rebuilds and clones hand slots over as their bits (Place), counting references once;
// - a clone of a table where no node links to another (every key in its own main position)
//   copies the array: inserting again would put every key back where it is.
// Lookups follow the chain from the main position. Where the placement hash puts many keys in one
// chain (long string keys that share their start: the hash reads only a prefix), a second index
// by a hash of the whole key (for a string its intern hash, of every byte) is built when adding a
// slot walks a long chain, and kept from then on, so lookups stay O(1) without moving any slot.
struct SQTable : SQCollectable {
  struct Node {
    Value val;
    Value key;
    Node* next = nullptr;
    // The node whose next is this one (null for a node no chain links to): a key moved out of
    // the way relinks without walking its chain from the head.
    Node* prev = nullptr;
  };
  Node* nodes = nullptr;
  Node* firstfree = nullptr;  // the free pointer: a node with no key and no link
  SQInteger size = 0;         // node count, 0 (none allocated yet: as 4 empty nodes) or a power of two
  SQInteger count = 0;
  SQTable* delegate = nullptr;  // counted
  // Set once a key that may name a metamethod (a string starting with '_') has been added:
  // looking for a metamethod along a delegate chain skips the tables that never held one.
  bool mmkeys = false;
  // The node array lies in the table's own block, right after it (the first array of a clone or
  // of a table made with room), and goes with the table.
  bool inlineNodes = false;
  // The host's stamp (sq_raisetablestamp): 0 for a new table, clones included.
  uint32_t stamp = 0;
  // The second index (null until adding a slot walks a long chain): open addressing by
  // sq_lookuphash, each entry a node's number + 1 (0 empty), twice as many entries as nodes.
  uint32_t* index = nullptr;
  uint32_t indexmask = 0;

  static SQTable* Create(SQSharedState* ss, SQInteger hint);
  // A table whose block holds its first node array: size null nodes (size a power of two).
  static SQTable* CreateWithNodes(SQSharedState* ss, SQInteger size);
  // Tables are freed unsized: one made by CreateWithNodes is larger than the class.
  static void operator delete(void* p) { ::operator delete(p); }
  ~SQTable() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;

  Node* Find(const SQObject& key) const;
  bool Get(const SQObject& key, Value& out) const;      // reads through a weak reference
  bool Set(const SQObject& key, const SQObject& val) {  // existing slots only
    Node* n = Find(key);
    if (!n) return false;
    n->val = val;
    return true;
  }
  void NewSlot(const SQObject& key, const SQObject& val);
  void Insert(Value&& key, Value&& val);  // a key known to be absent
  // False for a missing key; taken, when given, gets the removed value (read through a weak
  // reference).
  bool Remove(const SQObject& key, Value* taken = nullptr);
  // Empties the table (table.clear, sq_clear): the node array halves down to 4.
  void RemoveAll();
  // Iteration: returns the next position after the pair written, or -1 at the end.
  SQInteger Next(SQInteger pos, Value& key, Value& val) const;
  // A table of this one's node count holding its slots, inserted in node order.
  SQTable* CloneTable() const;
  bool SetDelegate(SQTable* d);  // false when it would create a delegate loop
  // Rebuilds with the least power of two >= want nodes (at least 4).
  void Resize(SQInteger want);

 private:
  // A node array of n nodes without keys.
  static Node* NewNodes(SQInteger n);
  // Ends the nodes of an array taken out of the table (count of them) and frees it.
  void FreeNodes(Node* n, SQInteger count) const;
  // Frees an array whose slots were all taken over (their references change hands uncounted).
  void ReleaseNodes(Node* n) const;
  // Rebuilds for `used` slots in use: grown, shrunk, or (forced) at the same size.
  void Rebuild(bool forced, SQInteger used);
  void Rehash(SQInteger newsize);
  // Insert with the key's main position already worked out.
  void InsertAt(Node* mp, Value&& key, Value&& val);
  // Where a key known to be absent goes, as 3.0.3 places it, its key and value taken over as their
  // bits (the caller counts the references). False when the free pointer passed node 0: the
  // caller rebuilds. Counts nothing.
  bool Place(Node* mp, const SQObject& key, const SQObject& val);
  // A string key starting with '_' may name a metamethod (see mmkeys).
  static bool MayNameMetamethod(const SQObject& k) {
    return k._type == OT_STRING && k._unVal.pString->len > 0 && k._unVal.pString->val[0] == '_';
  }
  // Find through the second index.
  Node* FindIndexed(const SQObject& key) const;
  // Find of a key that is not a string.
  Node* FindOther(const SQObject& key) const;
  void BuildIndex();
  void DropIndex();
  void IndexAdd(const Node* n);
  void IndexMove(const Node* from, const Node* to);
  void IndexRemove(const Node* n);
};

// Where tables place a key: a string by sq_tablehash, an integer or bool by its value, a float
// by its value truncated toward zero (1.5 and 1 share a main position, as distinct keys), and any
// other key by its address.
inline SQHash sq_hashkey(const SQObject& k) {
  switch (k._type) {
    case OT_STRING: {
      const SQHash h = k._unVal.pString->tablehash;
      if (h == 0) [[unlikely]]
        return sq_settablehash(k._unVal.pString);
      return h;
    }
    case OT_INTEGER:
    case OT_BOOL:
      return (SQHash)k._unVal.nInteger;
    case OT_FLOAT: {
      const SQFloat f = k._unVal.fFloat;
      return (SQHash)(f >= -2147483648.0f && f < 2147483648.0f ? (SQInteger)f : INT32_MIN);
    }
    default: {
      uintptr_t p = (uintptr_t)k._unVal.raw;
      return (SQHash)((p >> 4) ^ (p >> 20));
    }
  }
}

// A float key is the key of its bits.
inline uint32_t sq_floatbits(SQFloat f) { return std::bit_cast<uint32_t>(f); }

inline bool sq_keyeq(const SQObject& a, const SQObject& b) {
  if (a._type != b._type) return false;
  switch (a._type) {
    case OT_INTEGER:
    case OT_BOOL:
      return a._unVal.nInteger == b._unVal.nInteger;
    case OT_FLOAT:
      // By bits, as 3.0.3 finds keys: 0.0 and -0.0 are two keys, and a NaN finds itself.
      return sq_floatbits(a._unVal.fFloat) == sq_floatbits(b._unVal.fFloat);
    default:
      return a._unVal.raw == b._unVal.raw;
  }
}

inline SQTable::Node* SQTable::Find(const SQObject& key) const {
  if (!size) return nullptr;
  if (key._type == OT_STRING) {
    // Strings are interned: pointer equality is string equality. A string whose table hash was
    // never worked out was never added as a key: looked for from node 0, it is not found.
    const SQString* const str = key._unVal.pString;
    Node* n = &nodes[str->tablehash & (size - 1)];
    if (n->key._unVal.pString == str && n->key._type == OT_STRING) return n;
    if (index) [[unlikely]]
      return FindIndexed(key);
    while ((n = n->next))
      if (n->key._unVal.pString == str && n->key._type == OT_STRING) return n;
    return nullptr;
  }
  return FindOther(key);
}

inline bool SQTable::Get(const SQObject& key, Value& out) const {
  Node* n = Find(key);
  if (!n) return false;
  sq_getreal(out, n->val);
  return true;
}

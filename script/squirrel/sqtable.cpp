#include "script/squirrel/sqtable.h"

namespace {
// Chains longer than this get the second index.
constexpr int kLongChain = 8;
constexpr SQInteger kMaxNodes = SQInteger(1) << 28;

SQInteger NodeCountFor(SQInteger want) {
  SQInteger ns = 4;
  while (ns < want && ns < kMaxNodes) ns <<= 1;
  return ns;
}

// The second index's hash: the whole text of a string (its intern hash), the bits of any other key.
SQHash sq_lookuphash(const SQObject& k) {
  if (k._type == OT_STRING) return sq_hashmix(k._unVal.pString->hash);
  uint64_t x = (uint64_t)(uintptr_t)k._unVal.raw;
  if (k._type == OT_INTEGER || k._type == OT_BOOL) x = (uint32_t)k._unVal.nInteger;
  if (k._type == OT_FLOAT) x = sq_floatbits(k._unVal.fFloat);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return (SQHash)x;
}

bool SameKey(const SQObject& a, const SQObject& b) {
  if (b._type == OT_STRING) return a._unVal.pString == b._unVal.pString && a._type == OT_STRING;
  return sq_keyeq(a, b);
}

// Takes over a slot's key or value as its bits: the reference, if any, changes hands uncounted.
SQ_FORCEINLINE void TakeBits(SQObject& dst, const SQObject& src) {
  dst._type = src._type;
  dst._unVal = src._unVal;
}
}  // namespace

SQTable::Node* SQTable::NewNodes(SQInteger n) {
  Node* a = static_cast<Node*>(::operator new(sizeof(Node) * (size_t)n));
  for (SQInteger i = 0; i < n; ++i) new (&a[i]) Node();
  return a;
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger hint) {
  // A table made with room for slots (a literal) takes its first nodes in its own block.
  if (hint > 0) return CreateWithNodes(ss, NodeCountFor(hint));
  SQTable* t = new SQTable();
  t->Link(ss);
  return t;
}

SQTable* SQTable::CreateWithNodes(SQSharedState* ss, SQInteger size) {
  static_assert(sizeof(SQTable) % alignof(Node) == 0, "nodes follow the table");
  void* block = ::operator new(sizeof(SQTable) + sizeof(Node) * (size_t)size);
  SQTable* t = new (block) SQTable();
  t->nodes = reinterpret_cast<Node*>(t + 1);
  for (SQInteger i = 0; i < size; ++i) new (&t->nodes[i]) Node();
  t->size = size;
  t->firstfree = t->nodes + size - 1;
  t->inlineNodes = true;
  t->Link(ss);
  return t;
}

void SQTable::FreeNodes(Node* n, SQInteger count) const {
  if (!n) return;
  for (SQInteger i = 0; i < count; ++i) n[i].~Node();
  ReleaseNodes(n);
}

void SQTable::ReleaseNodes(Node* n) const {
  if (n && !(n == reinterpret_cast<const Node*>(this + 1) && inlineNodes)) ::operator delete(n);
}

SQTable::~SQTable() {
  DropIndex();
  FreeNodes(nodes, size);
  if (delegate) sq_refdec(delegate);
}

void SQTable::Destroy() {
  Unlink();
  delete this;  // destructors of nodes and delegate release children
}

void SQTable::Clear() {
  SQTable* d = delegate;
  delegate = nullptr;
  Node* n = nodes;
  const SQInteger s = size;
  DropIndex();
  nodes = nullptr;
  size = count = 0;
  firstfree = nullptr;
  FreeNodes(n, s);
  if (d) sq_refdec(d);
}

void SQTable::Traverse(GCVisitor visit, void* ctx) {
  if (delegate) visit(delegate, ctx);
  for (SQInteger i = 0; i < size; ++i) {
    if (nodes[i].key._type != OT_NULL) {
      sq_visit(nodes[i].key, visit, ctx);
      sq_visit(nodes[i].val, visit, ctx);
    }
  }
}

SQ_FORCEINLINE bool SQTable::Place(Node* mp, const SQObject& key, const SQObject& val) {
  if (mp->key._type != OT_NULL) {
    Node* f = firstfree;
    if (mp > f && &nodes[sq_hashkey(mp->key) & (size - 1)] != mp) {
      // The occupant is out of its own main position: it moves to the free node, and the new
      // key takes its place.
      Node* const other = mp->prev;
      other->next = f;
      f->prev = other;
      TakeBits(f->key, mp->key);
      TakeBits(f->val, mp->val);
      f->next = mp->next;
      if (f->next) f->next->prev = f;
      mp->next = nullptr;
      mp->prev = nullptr;
      if (index) IndexMove(mp, f);
    } else {
      f->next = mp->next;
      if (f->next) f->next->prev = f;
      mp->next = f;
      f->prev = mp;
      mp = f;
    }
  }
  // mp holds no key now (a cleared node's value is null too): nothing to release.
  TakeBits(mp->key, key);
  TakeBits(mp->val, val);
  if (index) IndexAdd(mp);
  for (;;) {
    if (firstfree->key._type == OT_NULL && !firstfree->next) return true;
    if (firstfree == nodes) return false;
    --firstfree;
  }
}

void SQTable::Resize(SQInteger want) { Rehash(NodeCountFor(want)); }

void SQTable::Rebuild(bool forced, SQInteger used) {
  const SQInteger s = size < 4 ? 4 : size;
  SQInteger ns;
  if (used >= s - s / 4)
    ns = s < kMaxNodes ? s * 2 : s;
  else if (used <= s / 4 && s > 4)
    ns = s / 2;
  else if (forced)
    ns = s;
  else
    return;
  Rehash(ns);
}

void SQTable::Rehash(SQInteger ns) {
  Node* old = nodes;
  const SQInteger oldsize = size;
  const bool indexed = index != nullptr;
  while (ns < kMaxNodes && ns <= count) ns <<= 1;  // room for every slot and a free node
  DropIndex();
  nodes = NewNodes(ns);
  size = ns;
  firstfree = nodes + ns - 1;
  // The slots change arrays as their bits: the old array is freed without releasing them.
  for (SQInteger i = 0; i < oldsize; ++i) {
    if (old[i].key._type != OT_NULL) Place(&nodes[sq_hashkey(old[i].key) & (ns - 1)], old[i].key, old[i].val);
  }
  ReleaseNodes(old);
  if (indexed) BuildIndex();
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
  if (index || !size || key._type == OT_NULL) {
    if (Node* n = Find(key)) {
      n->val = val;
      return;
    }
    Insert(Value(key), Value(val));
    return;
  }
  // Find, counting the nodes walked: a long chain gets the second index.
  Node* const mp = &nodes[sq_hashkey(key) & (size - 1)];
  int walked = 0;
  for (Node* n = mp; n; n = n->next, ++walked) {
    if (SameKey(n->key, key)) {
      n->val = val;
      return;
    }
  }
  InsertAt(mp, Value(key), Value(val));
  if (walked > kLongChain && !index) BuildIndex();
}

void SQTable::Insert(Value&& key, Value&& val) {
  if (!size) Rehash(4);
  InsertAt(&nodes[sq_hashkey(key) & (size - 1)], std::move(key), std::move(val));
}

void SQTable::InsertAt(Node* mp, Value&& key, Value&& val) {
  if (MayNameMetamethod(key)) mmkeys = true;
  const bool full = !Place(mp, key, val);
  // Place took the references over.
  key._type = OT_NULL;
  val._type = OT_NULL;
  ++count;
  // No free node left: rebuilt for the slots there were before this one, which goes in again
  // with them where its node comes in the order.
  if (full) Rebuild(true, count - 1);
}

bool SQTable::Remove(const SQObject& key, Value* taken) {
  Node* n = Find(key);
  if (!n) return false;
  if (index) IndexRemove(n);
  // The node stays in its chain; the key and value are released after the table is consistent
  // again.
  Value oldk(std::move(n->key));
  Value oldv(std::move(n->val));
  --count;
  Rebuild(false, count);
  if (taken) sq_getreal(*taken, oldv);
  return true;
}

void SQTable::RemoveAll() {
  if (!size) return;
  Node* old = nodes;
  const SQInteger oldsize = size;
  DropIndex();
  const SQInteger ns = size > 4 ? size / 2 : 4;
  nodes = NewNodes(ns);
  size = ns;
  count = 0;
  firstfree = nodes + ns - 1;
  FreeNodes(old, oldsize);
}

SQInteger SQTable::Next(SQInteger pos, Value& key, Value& val) const {
  for (SQInteger i = pos < 0 ? 0 : pos; i < size; ++i) {
    if (nodes[i].key._type != OT_NULL) {
      key = nodes[i].key;
      sq_getreal(val, nodes[i].val);
      return i + 1;
    }
  }
  return -1;
}

SQTable* SQTable::CloneTable() const {
  SQTable* t = size ? SQTable::CreateWithNodes(ss, size) : SQTable::Create(ss, 0);
  // The slots inserted again in node order, into as many nodes as here: they land where Place
  // puts them, and their references are counted once each. Where no node links to another,
  // every key sits in its own main position and goes back there: the array is copied, and the
  // free pointer stops at the highest node without a key, as inserting would have left it.
  bool linked = false;
  for (SQInteger i = 0; i < size && !linked; ++i) linked = nodes[i].next != nullptr;
  for (SQInteger i = 0; i < size; ++i) {
    const Node& n = nodes[i];
    if (n.key._type == OT_NULL) continue;
    if (sq_isref(n.key._type)) sq_refinc(n.key._unVal.pRefCounted);
    if (sq_isref(n.val._type)) sq_refinc(n.val._unVal.pRefCounted);
    if (linked) {
      t->Place(&t->nodes[sq_hashkey(n.key) & (size - 1)], n.key, n.val);
    } else {
      TakeBits(t->nodes[i].key, n.key);
      TakeBits(t->nodes[i].val, n.val);
    }
    if (mmkeys && MayNameMetamethod(n.key)) t->mmkeys = true;
  }
  t->count = count;
  if (size && !linked)
    while (t->firstfree > t->nodes && t->firstfree->key._type != OT_NULL) --t->firstfree;
  if (index) t->BuildIndex();
  if (delegate) {
    t->delegate = delegate;
    sq_refinc(delegate);
  }
  return t;
}

SQTable::Node* SQTable::FindOther(const SQObject& key) const {
  if (key._type == OT_NULL) return nullptr;  // a node with no key is not a slot of null
  Node* n = &nodes[sq_hashkey(key) & (size - 1)];
  if (sq_keyeq(n->key, key)) return n;
  if (index) return FindIndexed(key);
  while ((n = n->next))
    if (sq_keyeq(n->key, key)) return n;
  return nullptr;
}

SQTable::Node* SQTable::FindIndexed(const SQObject& key) const {
  for (uint32_t i = sq_lookuphash(key) & indexmask;; i = (i + 1) & indexmask) {
    const uint32_t e = index[i];
    if (!e) return nullptr;
    if (SameKey(nodes[e - 1].key, key)) return &nodes[e - 1];
  }
}

void SQTable::DropIndex() {
  delete[] index;
  index = nullptr;
  indexmask = 0;
}

void SQTable::BuildIndex() {
  DropIndex();
  const uint32_t cap = (uint32_t)size * 2;
  index = new uint32_t[cap]();
  indexmask = cap - 1;
  for (SQInteger i = 0; i < size; ++i)
    if (nodes[i].key._type != OT_NULL) IndexAdd(&nodes[i]);
}

void SQTable::IndexAdd(const Node* n) {
  uint32_t i = sq_lookuphash(n->key) & indexmask;
  while (index[i]) i = (i + 1) & indexmask;
  index[i] = (uint32_t)(n - nodes) + 1;
}

void SQTable::IndexMove(const Node* from, const Node* to) {
  const uint32_t was = (uint32_t)(from - nodes) + 1;
  uint32_t i = sq_lookuphash(to->key) & indexmask;
  while (index[i] != was) i = (i + 1) & indexmask;
  index[i] = (uint32_t)(to - nodes) + 1;
}

void SQTable::IndexRemove(const Node* n) {
  const uint32_t was = (uint32_t)(n - nodes) + 1;
  uint32_t i = sq_lookuphash(n->key) & indexmask;
  while (index[i] != was) i = (i + 1) & indexmask;
  // Entries after the hole that would no longer be reached move back into it.
  for (uint32_t j = (i + 1) & indexmask; index[j]; j = (j + 1) & indexmask) {
    const uint32_t home = sq_lookuphash(nodes[index[j] - 1].key) & indexmask;
    const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!between) {
      index[i] = index[j];
      i = j;
    }
  }
  index[i] = 0;
}

bool SQTable::SetDelegate(SQTable* d) {
  for (SQTable* p = d; p; p = p->delegate)
    if (p == this) return false;
  if (d) sq_refinc(d);
  SQTable* old = delegate;
  delegate = d;
  if (old) sq_refdec(old);
  return true;
}

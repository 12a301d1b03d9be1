/*
 * Implements the lifetime and storage of the engine's heap objects. An object whose count reaches
 * zero is freed through a per-thread queue that turns nested frees into a loop. Strings are
 * interned in a chained table keyed by a word-wise hash that can be resumed after an append, and
 * small string blocks are kept on size-class free lists for reuse. Each collectable type follows
 * the same path: Create links it into the shared state's list, Traverse reports its counted
 * references, Clear drops them to break cycles, and Destroy unlinks and frees it. Classes map
 * member names to encoded entries that instances and their fields share, and a small cache keyed
 * by name address speeds these lookups.
 */
#include "script/squirrel/sqobject.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

#include "script/squirrel/sqvm.h"

/* ---------------- freeing ---------------- */
namespace {
// Objects whose count reached zero while a Destroy was already running on this thread. The
// outermost sq_destroyobject call drains the queue, last in first out.
thread_local std::vector<SQRefCounted*> t_pending;
thread_local bool t_destroying = false;
}  // namespace

// Only the outermost call frees anything. A Destroy that drops a child's last reference re-enters
// here and only queues it, so a chain of N objects is freed by this loop rather than by N nested
// calls.
void sq_destroyobject(SQRefCounted* o) {
  // A dead target must never be reachable through its weak reference, even
  // while it waits in the queue.
  if (o->weak) {
    // The weak reference object may outlive its target because its own count is separate, so from
    // here on reads through it give null. SQWeakRef::Destroy sees OT_NULL and never touches the
    // dead target.
    o->weak->obj._type = OT_NULL;
    o->weak->obj._unVal.raw = nullptr;
    o->weak = nullptr;
  }
  if (t_destroying) {
    t_pending.push_back(o);
    return;
  }
  t_destroying = true;
  o->Destroy();
  while (!t_pending.empty()) {
    SQRefCounted* p = t_pending.back();
    t_pending.pop_back();
    p->Destroy();
  }
  t_destroying = false;
}

SQInteger sq_float_to_int(SQFloat f) {
  // Out-of-range conversions behave as the x86 instruction does instead of being undefined.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT_MIN;
  return (SQInteger)f;
}

/* ---------------- strings ---------------- */
namespace {
constexpr uint32_t kHashStart = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;
constexpr uint32_t kHashPrimeInverse = 0x359c449bu;  // kHashPrime * this == 1 (mod 2^32)

// A word's step rotates after the xor: a high bit of one word cannot cancel one of another.
SQ_FORCEINLINE uint32_t HashWord(uint32_t h, const char* p) {
  uint32_t w;
  // memcpy reads the four bytes in host order without any alignment requirement.
  std::memcpy(&w, p, 4);
  h ^= w;
  h = (h << 13) | (h >> 19);
  return h * kHashPrime;
}

// Goes on from h, the hash of text up to a multiple of 4 bytes.
SQHash HashFrom(uint32_t h, const char* s, size_t len) {
  // The words are taken in order from the start: two per round, then at most one more, then the
  // bytes left over. The grouping into pairs does not change the result. For len 11, words 0 and 4
  // are hashed, then bytes 8, 9 and 10. Because of this, sq_hashgrown can resume at any multiple
  // of 4.
  size_t i = 0;
  for (; i + 8 <= len; i += 8) h = HashWord(HashWord(h, s + i), s + i + 4);
  if (i + 4 <= len) {
    h = HashWord(h, s + i);
    i += 4;
  }
  // A byte step can be undone: multiply by kHashPrimeInverse, then xor the byte back out.
  for (; i < len; ++i) h = (h ^ (unsigned char)s[i]) * kHashPrime;
  return h;
}
}  // namespace

SQHash sq_hashbytes(const char* s, size_t len) { return HashFrom(kHashStart, s, len); }

SQHash sq_hashgrown(SQHash h, const char* text, size_t len, size_t more) {
  // Undo the steps of the bytes after the last whole word, then hash on from there.
  const size_t start = len & ~size_t(3);
  for (size_t i = len; i > start; --i) h = (h * kHashPrimeInverse) ^ (unsigned char)text[i - 1];
  return HashFrom(h, text + start, len + more - start);
}

SQHash sq_tablehash(const char* s, size_t len) {
  // For len 64, step is 3, and rounds run while left is 64, 61, ..., 4. That is 21 rounds, so only
  // the first 21 bytes count. Any len below 32 gives step 1, and every byte is used.
  SQHash h = (SQHash)len;
  const size_t step = (len >> 5) | 1;
  if (step == 1) {
    // Every byte: four per round, then the rest.
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
      // A byte of 0x80 or more is sign-extended and cut to 16 bits, so 0xFF adds 0xFFFF. The
      // unrolled rounds give the same result as the generic loop with step 1.
      h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)s[i];
      h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)s[i + 1];
      h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)s[i + 2];
      h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)s[i + 3];
    }
    for (; i < len; ++i) h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)s[i];
    return h;
  }
  for (size_t left = len; left >= step; left -= step) h ^= (h << 5) + (h >> 2) + (uint16_t)(signed char)*s++;
  return h;
}

// A result of 0 is stored as 0 and cannot be told apart from "not yet worked out", so it is
// recomputed on each use.
SQHash sq_settablehash(SQString* s) { return s->tablehash = sq_tablehash(s->val, (size_t)s->len); }

void SQString::Destroy() {
  // ss is a member of the object about to be destroyed, so it is read first. The string leaves the
  // intern table before its memory goes, so NewString can never return it.
  SQSharedState* owner = ss;
  owner->RemoveString(this);
  this->~SQString();
  owner->FreeStringBlock(this);
}

namespace {
// Text room of each reuse class (the block also holds the terminator).
constexpr size_t kStrClassRoom[SQSharedState::kStrClasses] = {16, 32, 64};
// The cap on blocks kept per class. Further freed blocks of that class go back to malloc.
constexpr uint32_t kMaxFreeBlocks = 4096;
}  // namespace

void SQSharedState::FreeStringBlock(SQString* s) {
  // malloc may give more than was asked for, so the real text room of the block decides its class,
  // not its length.
  const size_t room = malloc_usable_size(s) - sizeof(SQString);
  // The block is filed under the largest class it can serve. Only blocks with room under 128 are
  // kept, so a large block is never pinned to a small class. For example, room 40 goes to class
  // 32, room 200 is freed, and room 10 matches no class and is freed.
  for (int c = kStrClasses - 1; c >= 0; --c) {
    if (room >= kStrClassRoom[c]) {
      if (room < 2 * kStrClassRoom[kStrClasses - 1] && strfreecount[c] < kMaxFreeBlocks) {
        *(void**)s = strfree[c];
        strfree[c] = s;
        ++strfreecount[c];
        return;
      }
      break;
    }
  }
  std::free(s);
}

void SQSharedState::FreeStringBlocks() {
  for (int c = 0; c < kStrClasses; ++c) {
    while (strfree[c]) {
      // The next link is read before the block holding it is freed.
      void* next = *(void**)strfree[c];
      std::free(strfree[c]);
      strfree[c] = next;
    }
    strfreecount[c] = 0;
  }
}

SQString* SQSharedState::NewString(const char* s, SQInteger len) {
  // A match needs the same hash, length and bytes. An existing string is returned without touching
  // its count, and a new one starts at zero: the caller takes the reference. The table hash stays
  // 0 until the string is first used as a key.
  SQHash h = sq_hashbytes(s, (size_t)len);
  for (SQString* p = strbuckets[sq_hashmix(h) & (strnumbuckets - 1)]; p; p = p->next) {
    if (p->hash == h && p->len == len && std::memcmp(p->val, s, (size_t)len) == 0) return p;
  }
  SQString* str = AllocString(len);
  if (len) std::memcpy(str->val, s, (size_t)len);
  str->hash = h;
  str->tablehash = 0;
  LinkString(str);
  return str;
}

SQString* SQSharedState::Concat(const char* a, SQInteger alen, const char* b, SQInteger blen) {
  SQInteger len = alen + blen;
  // Results of up to 256 bytes are built in a stack buffer and interned as usual, so they cost no
  // heap block when the text already exists.
  if (len <= 256) {
    char buf[256];
    std::memcpy(buf, a, (size_t)alen);
    std::memcpy(buf + alen, b, (size_t)blen);
    return NewString(buf, len);
  }
  // Long results are built in place: one copy, and the duplicate is dropped if the text exists.
  SQString* str = AllocString(len);
  std::memcpy(str->val, a, (size_t)alen);
  std::memcpy(str->val + alen, b, (size_t)blen);
  SQHash h = sq_hashbytes(str->val, (size_t)len);
  for (SQString* p = strbuckets[sq_hashmix(h) & (strnumbuckets - 1)]; p; p = p->next) {
    if (p->hash == h && p->len == len && std::memcmp(p->val, str->val, (size_t)len) == 0) {
      // A result over 256 bytes is beyond every reuse class, so AllocString took its block
      // straight from malloc, and it goes straight back.
      str->~SQString();
      std::free(str);
      return p;
    }
  }
  str->hash = h;
  str->tablehash = 0;
  LinkString(str);
  return str;
}

void sq_derefweak(Value& v) {
  // The target is copied before v is overwritten. The assignment may release the last reference to
  // the weak reference object, and with it the obj field being read. A dead target copies as null.
  Value target(v._unVal.pWeakRef->obj);
  v = std::move(target);
}

SQString* SQSharedState::AppendInPlace(SQString* s, const char* b, SQInteger blen) {
  const SQInteger len = s->len + blen;
  const SQHash start = s->hash;  // the hash of the text so far, which the appended bytes carry on
  // The text and hash are about to change, so the string leaves the intern table first. It stays
  // counted by its holders throughout.
  RemoveString(s);
  const size_t room = malloc_usable_size(s) - sizeof(SQString);  // bytes for text and terminator
  // The terminator needs one byte past the text, so a length equal to room still has to grow.
  if ((size_t)len >= room) {
    // Grow by half again so a run of appends copies the text a bounded number of times.
    const size_t cap = (size_t)len + (size_t)len / 2 + 16;
    void* mem = std::malloc(sizeof(SQString) + cap);
    if (!mem) {
      // On failure the string goes back into the table unchanged, so the table stays consistent
      // before the exception leaves.
      LinkString(s);
      throw std::bad_alloc();
    }
    SQString* n = new (mem) SQString();
    n->ss = this;
    // The holders' references move to the new block along with the text.
    n->refs = s->refs;
    std::memcpy(n->val, s->val, (size_t)s->len);
    n->len = s->len;
    s->~SQString();
    std::free(s);
    s = n;
  }
  std::memcpy(s->val + s->len, b, (size_t)blen);
  s->len = len;
  s->val[len] = 0;
  // The old text is unchanged in the block, so its hash carries on over the appended bytes alone.
  const SQHash h = sq_hashgrown(start, s->val, (size_t)(len - blen), (size_t)blen);
  for (SQString* p = strbuckets[sq_hashmix(h) & (strnumbuckets - 1)]; p; p = p->next) {
    if (p->hash == h && p->len == len && std::memcmp(p->val, s->val, (size_t)len) == 0) {
      // The text exists already: the caller's reference moves to it.
      sq_refinc(p);
      s->~SQString();
      std::free(s);
      return p;
    }
  }
  s->hash = h;
  s->tablehash = 0;
  LinkString(s);
  return s;
}

SQString* SQSharedState::AllocString(SQInteger len) {
  void* mem = nullptr;
  // The smallest class whose room exceeds len is used, so the terminator always fits. For example,
  // len 16 takes class 32, because 16 < 16 fails. A reused block may be larger than its class,
  // which is never a problem.
  for (int c = 0; c < kStrClasses; ++c) {
    if ((size_t)len < kStrClassRoom[c]) {
      if (strfree[c]) {
        mem = strfree[c];
        strfree[c] = *(void**)mem;
        --strfreecount[c];
      } else {
        mem = std::malloc(sizeof(SQString) + kStrClassRoom[c]);
      }
      break;
    }
  }
  // Longer strings get exactly their length, and the terminator uses the val[1] of the struct. The
  // caller sets hash and next.
  if (!mem) mem = std::malloc(sizeof(SQString) + (size_t)len);
  if (!mem) throw std::bad_alloc();
  SQString* str = new (mem) SQString();
  str->ss = this;
  str->len = len;
  str->val[len] = 0;
  return str;
}

void SQSharedState::LinkString(SQString* str) {
  // The bucket count doubles once strings outnumber buckets. It stays a power of two, so masking
  // selects a bucket. Existing nodes are relinked into the new array, not copied.
  if (strcount >= strnumbuckets) {
    SQInteger nb = strnumbuckets * 2;
    SQString** nbk = (SQString**)std::calloc((size_t)nb, sizeof(SQString*));
    for (SQInteger i = 0; i < strnumbuckets; ++i) {
      SQString* p = strbuckets[i];
      while (p) {
        SQString* nx = p->next;
        SQInteger k = sq_hashmix(p->hash) & (nb - 1);
        p->next = nbk[k];
        nbk[k] = p;
        p = nx;
      }
    }
    std::free(strbuckets);
    strbuckets = nbk;
    strnumbuckets = nb;
  }
  SQInteger b = sq_hashmix(str->hash) & (strnumbuckets - 1);
  str->next = strbuckets[b];
  strbuckets[b] = str;
  ++strcount;
}

void SQSharedState::RemoveString(SQString* s) {
  // Walking by pointer-to-link removes the head and inner nodes alike. A string not found leaves
  // the table and count unchanged.
  SQString** pp = &strbuckets[sq_hashmix(s->hash) & (strnumbuckets - 1)];
  while (*pp) {
    if (*pp == s) {
      *pp = s->next;
      --strcount;
      return;
    }
    pp = &(*pp)->next;
  }
}

// Names are interned, so comparing addresses matches by text. The result is the MT_ index, or -1
// when the name is not a metamethod.
SQInteger SQSharedState::MetaMethodIndex(const SQString* name) const {
  for (int i = 0; i < MT_LAST; ++i)
    if (metamethodnames[i]._unVal.pString == name) return i;
  return -1;
}

/* ---------------- collectable list ---------------- */
void SQCollectable::Link(SQSharedState* s) {
  ss = s;
  // gcrefs leaves INT32_MIN, which marks the object as tracked by the collector.
  gcrefs = 0;
  gcprev = nullptr;
  gcnext = s->gchead;
  if (gcnext) gcnext->gcprev = this;
  s->gchead = this;
}

void SQCollectable::Unlink() {
  // A null ss means the object was never linked, so there is nothing to undo.
  if (!ss) return;
  if (gcprev)
    gcprev->gcnext = gcnext;
  else if (ss->gchead == this)
    ss->gchead = gcnext;
  if (gcnext) gcnext->gcprev = gcprev;
  gcnext = gcprev = nullptr;
}

/* ---------------- arrays ---------------- */
SQArray* SQArray::Create(SQSharedState* ss, SQInteger size) {
  SQArray* a = new SQArray();
  a->Link(ss);
  // New elements are null values.
  if (size > 0) a->values.resize((size_t)size);
  return a;
}

void SQArray::Destroy() {
  Unlink();
  delete this;
}

void SQArray::Traverse(GCVisitor visit, void* ctx) {
  for (auto& v : values) sq_visit(v, visit, ctx);
}

/* ---------------- prototypes ---------------- */
SQInteger SQFunctionProto::GetLine(const SQInstruction* ip) const {
  const SQInteger op = (SQInteger)(ip - instructions.data());
  if (lineinfos.empty()) return 0;
  // Code before the first record (a lambda's, recorded after its expression) is on its line.
  SQInteger line = lineinfos[0].line;
  for (auto& li : lineinfos) {
    if (li.op > op) break;
    line = li.line;
  }
  return line;
}

// Hooks have always been told the record a halving search meets first that
// starts at op, or whose successor starts at or after it. Where several
// records start at op (statements that emitted no code), or op starts a
// record (the instruction after a return or a yield), that is not always the
// last record at or before op, and debug scripts compare these lines.
SQInteger SQFunctionProto::HookLine(SQInteger op) const {
  const SQInteger n = (SQInteger)lineinfos.size();
  if (n == 0) return 0;
  // With records at ops 0, 3, 3 and 6 and op 3, the first probe is mid 1, which matches, so the
  // line of record 1 is returned rather than that of record 2. If op lies before every record, the
  // loop ends without a break and mid is left at 0.
  SQInteger low = 0, high = n - 1, mid = 0;
  while (low <= high) {
    mid = low + (high - low) / 2;
    const SQInteger at = lineinfos[(size_t)mid].op;
    if (at > op) {
      high = mid - 1;
    } else if (at == op || (mid + 1 < n && lineinfos[(size_t)mid + 1].op >= op)) {
      break;
    } else {
      low = mid + 1;
    }
  }
  return lineinfos[(size_t)mid].line;
}

/* ---------------- closures ---------------- */
SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* p) {
  SQClosure* c = new SQClosure();
  c->Link(ss);
  c->proto = p;
  // The closure holds a counted reference to its prototype and drops it in the destructor. Outer
  // and default slots start null, sized for the caller to fill.
  sq_refinc(p);
  c->outervalues.resize(p->outervalues.size());
  c->defaultparams.resize(p->defaultparams.size());
  return c;
}

SQClosure::~SQClosure() {
  if (proto) sq_refdec(proto);
}

void SQClosure::Destroy() {
  Unlink();
  delete this;
}

void SQClosure::Traverse(GCVisitor visit, void* ctx) {
  for (auto& v : outervalues) sq_visit(v, visit, ctx);
  for (auto& v : defaultparams) sq_visit(v, visit, ctx);
  sq_visit(env, visit, ctx);
  sq_visit(base, visit, ctx);
}

void SQClosure::Clear() {
  // The vectors are emptied into locals before their values are released. Releasing can destroy
  // objects that reach back into this closure, and those objects then find the vectors already
  // empty.
  std::vector<Value> a, b;
  a.swap(outervalues);
  b.swap(defaultparams);
  env.Null();
  base.Null();
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION f, SQInteger nouters) {
  SQNativeClosure* c = new SQNativeClosure();
  c->Link(ss);
  c->function = f;
  c->outervalues.resize((size_t)nouters);
  return c;
}

void SQNativeClosure::Destroy() {
  Unlink();
  delete this;
}

void SQNativeClosure::Traverse(GCVisitor visit, void* ctx) {
  for (auto& v : outervalues) sq_visit(v, visit, ctx);
  sq_visit(env, visit, ctx);
}

void SQNativeClosure::Clear() {
  std::vector<Value> a;
  a.swap(outervalues);
  env.Null();
}

Value* SQOuter::Ptr() {
  // A closed outer owns its value. A parked outer indexes the generator's saved frame, and an open
  // one indexes the thread's stack.
  if (idx < 0) return &value;
  return gen ? &gen->stack[(size_t)idx] : &vm->stack[idx];
}

void SQOuter::Close() {
  if (idx < 0) return;
  // The value is copied before idx is reset, because Ptr still follows idx. Close does not leave
  // the open or parked list: its callers see to that.
  value = *Ptr();
  idx = -1;
  gen = nullptr;
}

void SQOuter::Destroy() {
  // The parked and open lists do not count their outers, so an outer that dies while still
  // attached must remove itself. Otherwise a later close would touch freed memory.
  if (idx >= 0 && gen) {
    auto& p = gen->parked;
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i] == this) {
        p.erase(p.begin() + (SQInteger)i);
        break;
      }
  } else if (idx >= 0 && vm) {
    // Still open: unlink from the thread's open list.
    SQOuter** pp = &vm->openouters;
    while (*pp && *pp != this) pp = &(*pp)->nextopen;
    if (*pp) *pp = nextopen;
  }
  Unlink();
  delete this;
}

void SQOuter::Traverse(GCVisitor visit, void* ctx) { sq_visit(value, visit, ctx); }

/* ---------------- generators ---------------- */
SQGenerator* SQGenerator::Create(SQSharedState* ss, const Value& closure) {
  SQGenerator* g = new SQGenerator();
  g->Link(ss);
  g->closure = closure;
  return g;
}

void SQGenerator::CloseParked() {
  std::vector<SQOuter*> p;
  // Swapping first means an outer that dies while being closed finds an empty parked list.
  p.swap(parked);
  for (SQOuter* o : p) o->Close();
}

void SQGenerator::Destroy() {
  // Parked outers copy their values out of the saved frame before the generator and its stack go
  // away.
  CloseParked();
  Unlink();
  delete this;
}

void SQGenerator::Traverse(GCVisitor visit, void* ctx) {
  sq_visit(closure, visit, ctx);
  for (auto& v : stack) sq_visit(v, visit, ctx);
}

void SQGenerator::Clear() {
  CloseParked();
  std::vector<Value> s;
  s.swap(stack);
  closure.Null();
  weakthis.Null();
  state = Dead;
}

/* ---------------- classes ---------------- */
SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) {
  SQClass* c = new SQClass();
  c->Link(ss);
  if (base) {
    c->base = base;
    sq_refinc(base);
    // A derived class starts with copies of its base's members, fields, methods, metamethods,
    // constructor, udsize and hook. It does not copy typetag, locked, the native readers or the
    // member cache.
    c->members = base->members->CloneTable();
    sq_refinc(c->members);
    c->defaultvalues = base->defaultvalues;
    c->methods = base->methods;
    for (int i = 0; i < MT_LAST; ++i) c->metamethods[i] = base->metamethods[i];
    c->constructor = base->constructor;
    c->udsize = base->udsize;
    c->hook = base->hook;
  } else {
    c->members = SQTable::Create(ss, 0);
    sq_refinc(c->members);
  }
  return c;
}

bool SQClass::FindMemberUncached(const SQObject& key, SQInteger& e) const {
  const SQTable::Node* n = members ? members->Find(key) : nullptr;
  if (!n) return false;
  e = n->val._unVal.nInteger;
  // Only string keys are cached. Each name has one slot, picked by its address, and the last name
  // looked up there replaces any earlier one.
  if (key._type == OT_STRING) {
    CachedMember& c = CacheSlot(key._unVal.pString);
    c.name = key._unVal.pString;
    c.entry = e;
  }
  return true;
}

SQClass::~SQClass() {
  // Either pointer may be null after Clear.
  if (members) sq_refdec(members);
  if (base) sq_refdec(base);
}

void SQClass::Destroy() {
  Unlink();
  delete this;
}

void SQClass::Traverse(GCVisitor visit, void* ctx) {
  if (base) visit(base, ctx);
  if (members) visit(members, ctx);
  for (auto& m : defaultvalues) {
    sq_visit(m.val, visit, ctx);
    sq_visit(m.attrs, visit, ctx);
  }
  for (auto& m : methods) {
    sq_visit(m.val, visit, ctx);
    sq_visit(m.attrs, visit, ctx);
  }
  for (auto& m : metamethods) sq_visit(m, visit, ctx);
  sq_visit(attributes, visit, ctx);
  sq_visit(constructor, visit, ctx);
  sq_visit(nativemembers, visit, ctx);
}

void SQClass::Clear() {
  std::vector<SQClassMember> a, b;
  a.swap(defaultvalues);
  b.swap(methods);
  for (auto& m : metamethods) m.Null();
  attributes.Null();
  constructor.Null();
  nativemembers.Null();
  nativeread = nullptr;
  // The pointers are nulled before their counts drop. The cache is emptied too, so that FindMember
  // finds nothing during or after the release rather than an entry into vectors that are gone.
  SQTable* m = members;
  SQClass* bs = base;
  for (CachedMember& c : membercache) c = CachedMember();
  members = nullptr;
  base = nullptr;
  if (m) sq_refdec(m);
  if (bs) sq_refdec(bs);
}

// `Class.name <- value` as 3.0.3 does it: a field takes any value as its
// default; a function or a static is a metamethod, a method or a static; any
// other value over a method or static makes the name a field of its own.
bool SQClass::NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic) {
  const bool isfunc = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
  // Once instantiated, a class takes only methods and static members: its
  // instances' fields are fixed.
  if (locked && !isfunc && !bstatic) return false;
  // `base` inside the method then names this class's base.
  if (val._type == OT_CLOSURE && base) _closure(val)->base = Value(OT_CLASS, base);
  if (key._type == OT_STRING && key._unVal.pString == ss->constructorname._unVal.pString) constructor = val;
  SQTable::Node* n = members->Find(key);
  if (n && (n->val._unVal.nInteger & 1)) {
    // An existing field name only gets a new default, even after instances exist.
    defaultvalues[(size_t)(n->val._unVal.nInteger >> 1)].val = val;
    return true;
  }
  if (!isfunc && !bstatic) {
    // The entry encodes the new field's index. With two fields already present, the third gets
    // entry (2 << 1) | 1 = 5.
    const Value field = Value::Int((SQInteger)((defaultvalues.size() << 1) | 1));
    if (n) {
      n->val = field;
      // The name was a method or static: its cached even entry would now read the wrong vector.
      // Its old slot in methods stays, unused.
      ForgetMember(key);
    } else {
      members->NewSlot(key, field);
    }
    defaultvalues.push_back({Value(val), Value()});
    return true;
  }
  if (key._type == OT_STRING) {
    const SQInteger mm = ss->MetaMethodIndex(key._unVal.pString);
    // Metamethods live beside the members, not among them.
    if (mm >= 0 && isfunc) {
      metamethods[mm] = val;
      return true;
    }
  }
  if (n) {
    methods[(size_t)(n->val._unVal.nInteger >> 1)].val = val;
  } else {
    // A new method or static gets an even entry: the fourth one gets 3 << 1 = 6.
    members->NewSlot(key, Value::Int((SQInteger)(methods.size() << 1)));
    methods.push_back({Value(val), Value()});
  }
  return true;
}

void SQClass::ForgetMember(const SQObject& key) {
  if (key._type != OT_STRING) return;
  CachedMember& c = CacheSlot(key._unVal.pString);
  if (c.name == key._unVal.pString) c = CachedMember();
}

bool SQClass::Get(const SQObject& key, Value& out) const {
  SQInteger e;
  if (!FindMember(key, e)) return false;
  // sq_getreal makes a weak reference stored in a member read as its target.
  sq_getreal(out, (e & 1) ? defaultvalues[(size_t)(e >> 1)].val : methods[(size_t)(e >> 1)].val);
  return true;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& val) {
  SQTable::Node* n = members->Find(key);
  if (!n) return false;
  SQInteger e = n->val._unVal.nInteger;
  ((e & 1) ? defaultvalues[(size_t)(e >> 1)] : methods[(size_t)(e >> 1)]).attrs = val;
  return true;
}

bool SQClass::GetAttributes(const SQObject& key, Value& out) const {
  SQTable::Node* n = members->Find(key);
  if (!n) return false;
  SQInteger e = n->val._unVal.nInteger;
  out = ((e & 1) ? defaultvalues[(size_t)(e >> 1)] : methods[(size_t)(e >> 1)]).attrs;
  return true;
}

SQInstance* SQInstance::Create(SQSharedState* ss, SQClass* cls) {
  // The fields are placed right after the instance, at i + 1, so the instance's size must keep
  // them aligned.
  static_assert(sizeof(SQInstance) % alignof(Value) == 0, "fields follow the instance");
  const size_t n = cls->defaultvalues.size();
  const size_t bytes = sizeof(SQInstance) + n * sizeof(Value);
  SQInstance* i = new (sqpool::Allocate(bytes)) SQInstance();
  // The byte count is kept so sqpool::Free gets the same size back after the destructor has run.
  i->blockbytes = bytes;
  i->values.data = reinterpret_cast<Value*>(i + 1);
  for (size_t k = 0; k < n; ++k) new (&i->values.data[k]) Value(cls->defaultvalues[k].val);
  i->values.count = n;
  i->Link(ss);
  i->cls = cls;
  sq_refinc(cls);
  // Every class it extends holds fields it has: none of them may grow.
  for (SQClass* c = cls; c && !c->locked; c = c->base) c->locked = true;
  i->hook = cls->hook;
  if (cls->udsize > 0) {
    // A class with udsize gives each instance its own zeroed storage, and up points into it.
    i->udstorage.resize((size_t)cls->udsize);
    i->up = i->udstorage.data();
  }
  return i;
}

SQInstance::~SQInstance() {
  // The fields were built by placement new and SQInstanceFields does not own them, so they are
  // destroyed here explicitly.
  for (Value& v : values) v.~Value();
  if (cls) sq_refdec(cls);
}

void SQInstance::Destroy() {
  if (hook) {
    // The hook runs before the members go, while the native object can still see them.
    SQRELEASEHOOK h = hook;
    hook = nullptr;
    // The hook gets the user pointer and the class's udsize. It is cleared first, so it runs once.
    h(up, cls ? cls->udsize : 0);
  }
  Unlink();
  // blockbytes is read before the destructor ends the object's lifetime.
  const size_t bytes = blockbytes;
  this->~SQInstance();
  sqpool::Free(this, bytes);
}

void SQInstance::Traverse(GCVisitor visit, void* ctx) {
  if (cls) visit(cls, ctx);
  for (auto& v : values) sq_visit(v, visit, ctx);
}

void SQInstance::Clear() {
  // Reads see no fields from here on; the values are released after.
  const size_t n = values.count;
  values.count = 0;
  // Each value is moved into a temporary that is released at the end of its iteration. Meanwhile
  // count is already 0, so Get and Set fail during any release this triggers.
  for (size_t k = 0; k < n; ++k) Value dropped(std::move(values.data[k]));
}

bool SQInstance::Set(const SQObject& key, const SQObject& val) {
  SQInteger e;
  if (!cls->FindMember(key, e)) return false;
  // Only fields can be set on an instance: an even entry is a method or static of the class.
  if (!(e & 1)) return false;
  size_t i = (size_t)(e >> 1);
  // The index is checked against the count, which drops to 0 after Clear.
  if (i >= values.size()) return false;
  values[i] = val;
  return true;
}

bool SQInstance::InstanceOf(const SQClass* c) const {
  for (SQClass* p = cls; p; p = p->base)
    if (p == c) return true;
  return false;
}

/* ---------------- userdata, weak references ---------------- */
SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
  SQUserData* u = new SQUserData();
  u->Link(ss);
  u->size = size;
  // At least one zeroed byte is allocated, so data is never null, even for size 0.
  u->data = (unsigned char*)std::calloc(1, (size_t)(size > 0 ? size : 1));
  return u;
}

SQUserData::~SQUserData() {
  if (delegate) sq_refdec(delegate);
  std::free(data);
}

void SQUserData::Destroy() {
  if (hook) {
    SQRELEASEHOOK h = hook;
    hook = nullptr;
    // The hook sees data and size before the block is freed in the destructor.
    h(data, size);
  }
  Unlink();
  delete this;
}

void SQUserData::Traverse(GCVisitor visit, void* ctx) {
  if (delegate) visit(delegate, ctx);
}

void SQUserData::Clear() {
  SQTable* d = delegate;
  delegate = nullptr;
  if (d) sq_refdec(d);
}

void SQWeakRef::Destroy() {
  // The target's weak link is cleared only while the target is alive and still points here. Once
  // it dies, obj is already null.
  if (obj._type != OT_NULL && sq_isref(obj._type) && obj._unVal.pRefCounted->weak == this)
    obj._unVal.pRefCounted->weak = nullptr;
  delete this;
}

Value sq_makeweakref(const SQObject& o) {
  if (!sq_isref(o._type)) return Value(o);
  SQRefCounted* r = o._unVal.pRefCounted;
  // Each target hands out one weak reference object, which it holds without counting. The returned
  // Value counts it, so it lives while any holder keeps it.
  if (!r->weak) {
    SQWeakRef* w = new SQWeakRef();
    w->obj = o;
    r->weak = w;
  }
  return Value(OT_WEAKREF, r->weak);
}

const char* sq_typename(SQObjectType t) {
  switch (t) {
    case OT_NULL:
      return "null";
    case OT_INTEGER:
      return "integer";
    case OT_FLOAT:
      return "float";
    case OT_BOOL:
      return "bool";
    case OT_STRING:
      return "string";
    case OT_TABLE:
      return "table";
    case OT_ARRAY:
      return "array";
    case OT_USERDATA:
      return "userdata";
    // Closures, native closures and prototypes all report "function".
    case OT_CLOSURE:
      return "function";
    case OT_NATIVECLOSURE:
      return "function";
    case OT_GENERATOR:
      return "generator";
    case OT_USERPOINTER:
      return "userpointer";
    case OT_THREAD:
      return "thread";
    case OT_FUNCPROTO:
      return "function";
    case OT_CLASS:
      return "class";
    case OT_INSTANCE:
      return "instance";
    case OT_WEAKREF:
      return "weakref";
    case OT_OUTER:
      return "outer";
  }
  return "unknown";
}

std::string sq_plaintostring(const SQObject& o) {
  char buf[64];
  switch (o._type) {
    case OT_STRING:
      // The length is used, not the terminator, so embedded zero bytes are kept.
      return std::string(o._unVal.pString->val, (size_t)o._unVal.pString->len);
    case OT_INTEGER:
      std::snprintf(buf, sizeof buf, "%d", o._unVal.nInteger);
      return buf;
    case OT_FLOAT:
      std::snprintf(buf, sizeof buf, "%g", (double)o._unVal.fFloat);
      return buf;
    case OT_BOOL:
      return o._unVal.nInteger ? "true" : "false";
    case OT_NULL:
      return "null";
    default:
      // Other types show their type name and the object's address.
      std::snprintf(buf, sizeof buf, "(%s : 0x%08" PRIXPTR ")", sq_typename(o._type), (uintptr_t)o._unVal.raw);
      return buf;
  }
}

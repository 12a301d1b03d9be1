/*
 * Supplies the pieces the binder templates call. Name patterns decide which stored name feeds
 * which property. Stored schemas are parsed into entries with skip sizes, and single stored values
 * are skipped. Property values are converted to and from text. Every count taken from a stream is
 * bounded by what remains of it before it is used.
 */
#include "act/binding/MemBinder.h"

#include <algorithm>
#include <charconv>

namespace Act {

// ---------------------------------------------------------------------------------------------
// Name patterns

namespace {

bool IsPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

NamePattern::NamePattern(std::string_view name) {
  if (name.empty()) return;  // an empty pattern matches only an empty name
  std::string pattern(name);
  // Anchors are added only where missing: "roll.x" becomes "^roll.x$" while "^a$" stays as it is,
  // so core is always the bare name.
  if (pattern.front() != '^') pattern.insert(pattern.begin(), '^');
  if (pattern.back() != '$') pattern.push_back('$');

  const std::string_view core = std::string_view(pattern).substr(1, pattern.size() - 2);
  simple_ = std::all_of(core.begin(), core.end(), IsPlainNameChar);
  if (simple_) {
    literal_ = core;
    return;
  }
  try {
    // A name that fails to compile leaves regex_ empty, and Matches then rejects every stored
    // name.
    regex_.emplace(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    regex_.reset();
  }
}

bool NamePattern::Matches(std::string_view stored) const {
  if (simple_) {
    if (stored.size() != literal_.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
      const char p = literal_[i];
      const char c = stored[i];
      // A '.' in the name matches any one character except '\n' or '\r', so "roll.x" accepts
      // "roll_x" but not "roll" followed by a line break and "x". Every other character must be
      // equal.
      if (p == '.' ? (c == '\n' || c == '\r') : p != c) return false;
    }
    return true;
  }
  if (!regex_) return false;
  try {
    // regex_match needs the whole stored name to match, and an error raised while matching counts
    // as no match.
    return std::regex_match(stored.begin(), stored.end(), *regex_);
  } catch (const std::regex_error&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Stored schemas

std::optional<int32_t> StoredSizeOfCode(uint32_t code) {
  // Codes 5 to 11 belong to no property of this system; their sizes let a reader step over
  // entries written by other writers.
  static constexpr int32_t kSizes[12] = {4, 4, 1, -1, 4, 4, 2, 2, 1, 1, 8, 8};
  if (code >= 12) return std::nullopt;
  return kSizes[code];
}

bool ReadStoredSchema(IFileIO& stream, bool extended, std::vector<StoredEntry>& entries, int32_t& extension) {
  entries.clear();
  extension = 0;
  uint32_t n = 0;
  if (!stream.ReadInt32(&n)) return false;
  // Each entry takes at least its length and its code: a count the stream cannot hold is
  // refused before any entry is made.
  if (static_cast<uint64_t>(n) * 8 > stream.Remaining()) return false;
  // With N = 3, at least 24 bytes must remain. The reservation is capped at 256, so a large count
  // that passes the check grows the vector only as entries actually arrive.
  entries.reserve(std::min<uint32_t>(n, 256));
  for (uint32_t i = 0; i < n; ++i) {
    StoredEntry e;
    // Only a failed read aborts; an empty stored name is kept as an entry with an empty name.
    if (ReadStoredString(stream, e.name) == StringRead::Failed) return false;
    if (!stream.ReadInt32(&e.typeCode)) return false;
    if (const auto size = StoredSizeOfCode(e.typeCode)) {
      e.size = *size;
      e.sizeKnown = true;
    }
    entries.push_back(std::move(e));
  }
  if (extended) {
    int32_t flag = 0;
    // A missing extension flag is no error: extension stays 0 and the base entries stand.
    if (stream.ReadInt32(&flag)) {
      extension = flag;
      // Each triple takes 12 bytes, so for N = 3 at least 36 must remain.
      if (static_cast<uint64_t>(n) * 12 > stream.Remaining()) return false;
      for (StoredEntry& e : entries) {
        uint32_t triple[3];
        if (!stream.Read(triple, sizeof triple)) return false;
        e.typeHash = triple[0];
        e.size = static_cast<int32_t>(triple[1]);
        e.memberOffset = triple[2];
        // The stored size replaces the table size, so even codes the table does not know become
        // skippable.
        e.sizeKnown = true;
      }
    }
  }
  for (const StoredEntry& e : entries)
    if (!e.sizeKnown && e.typeCode != kValueString) return false;
  return true;
}

bool SkipStoredValue(IFileIO& stream, int32_t count) {
  uint64_t n = 0;
  if (count < 0) {
    uint32_t length = 0;
    if (!stream.ReadInt32(&length)) return false;
    n = length;
  } else {
    n = static_cast<uint64_t>(count);
  }
  return SkipBytes(stream, n);
}

// ---------------------------------------------------------------------------------------------
// Text conversions

namespace {

template <class V>
bool ToChars(V v, std::string& out) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (r.ec != std::errc()) return false;
  out.assign(buffer, r.ptr);
  return true;
}

template <class V>
bool FromChars(const std::string& text, V& v) {
  V parsed{};
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, parsed);
  // The whole text must be consumed: "12x" and "" fail, and v is left unchanged on any failure.
  if (r.ec != std::errc() || r.ptr != end || text.empty()) return false;
  v = parsed;
  return true;
}

}  // namespace

bool ValueToText(int32_t v, std::string& out) { return ToChars(v, out); }
bool ValueToText(float v, std::string& out) { return ToChars(v, out); }
bool ValueToText(uint32_t v, std::string& out) { return ToChars(v, out); }
bool ValueToText(bool v, std::string& out) {
  out = v ? "1" : "0";
  return true;
}

bool TextToValue(const std::string& text, int32_t& v) { return FromChars(text, v); }
bool TextToValue(const std::string& text, float& v) { return FromChars(text, v); }
bool TextToValue(const std::string& text, uint32_t& v) { return FromChars(text, v); }
bool TextToValue(const std::string& text, bool& v) {
  // Only "1" and "0" are accepted; "true" or " 1" fail and leave v unchanged.
  if (text == "1" || text == "0") {
    v = text == "1";
    return true;
  }
  return false;
}

}  // namespace Act

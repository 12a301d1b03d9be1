/*
 * Checks the property table that TMemBinder builds from member pointers. Properties must be kept
 * sorted by a byte-wise name order, with duplicate names kept. Each accessor must store its member
 * in a fixed little-endian form and read it back. Text conversion and typed get/set must accept or
 * reject input exactly as the tables say. The last test compares NamePattern, which treats a
 * property name as a pattern, against std::regex in ECMAScript mode with the name anchored at both
 * ends; the two must agree on every sample stored name.
 */
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemBinder.h"
#include "act/binding/MemoryFileIO.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One member of each supported value kind (signed and unsigned 32-bit, float, bool and string), so
// every accessor type can be bound against one struct.
struct Plain {
  int32_t i = 0;
  float f = 0;
  bool b = false;
  std::string s;
  uint32_t u = 0;
};

// Builds a Plain through a setter lambda, so a table row can differ from the defaults in one
// member while the rest stay zero, false or empty.
Plain Make(auto set) {
  Plain p;
  set(p);
  return p;
}

// Collects the names in the order Properties() yields them, which is the table's sorted order, not
// the order AddProperty was called in.
std::vector<std::string> NamesOf(const auto& table) {
  std::vector<std::string> names;
  for (const auto& p : table.Properties()) names.push_back(p->name);
  return names;
}

// Comparison is by byte: src_height precedes src_width since 'h' < 'w', and stName precedes
// stTextureName since 'N' < 'T'.
TEST(PropertyTable, KeptInByteOrderOfNames) {
  // Declared as resourceID, stName, stTextureName, image_width, image_height, src_x, src_y,
  // src_width, src_height.
  EXPECT_EQ(NamesOf(ActTest::SampleImage::StaticBinder().Table()),
            (std::vector<std::string>{"image_height", "image_width", "resourceID", "src_height", "src_width", "src_x",
                                      "src_y", "stName", "stTextureName"}));
}

// Each pair pins one rule of PropertyNameLess. A prefix sorts first (colorB before colorB2). Upper
// case sorts before '_', which sorts before lower case. '.' sorts before digits, which sort before
// upper case. A byte above 0x7F sorts after 'z', which only holds when bytes compare as unsigned.
TEST(PropertyTable, NameOrderIsUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
  };
  // a sorts strictly before b.
  const Case cases[] = {
      {"screenHeight", "screenWidth"},
      {"colorB", "colorB2"},
      {"colorB2", "colorG"},
      {"roll.x", "roll.y"},
      {"Zeta", "alpha"},
      {"aZ", "a_"},
      {"a_", "aa"},
      {"a.", "a0"},
      {"a0", "aA"},
      {"marginBottom", "marginLeft"},
      {"src_height", "src_width"},
      {"stName", "templateLayerID"},
      {"use_external_script", "visible"},
      {"z", "\xE3\x81\x82"},
  };
  Act::PropertyNameLess less;
  for (const Case& c : cases) {
    EXPECT_TRUE(less(c.a, c.b)) << c.a << " < " << c.b;
    // Strictness is checked in both directions, and equal names must compare false, as a strict
    // weak order requires.
    EXPECT_FALSE(less(c.b, c.a)) << c.b << " < " << c.a;
  }
  EXPECT_FALSE(less("same", "same"));
}

// Adding a name twice keeps both entries, even when they bind members of different types; both x
// entries end up after a in name order.
TEST(PropertyTable, DuplicateNamesAreKept) {
  Act::TMemBinder<Plain> table;
  table.AddProperty("x", &Plain::i);
  table.AddProperty("x", &Plain::u);
  table.AddProperty("a", &Plain::f);
  EXPECT_EQ(NamesOf(table), (std::vector<std::string>{"a", "x", "x"}));
}

// Round-trips each row through writeValue and readValue on a MemoryFileIO. Ints and unsigned
// values take 4 little-endian bytes (258 = 0x0102 is stored as 02 01 00 00). A bool takes one
// byte. A string takes a 4-byte length followed by its bytes, with no terminator.
TEST(Property, StoredForms) {
  Act::TMemBinder<Plain> table;
  auto i = table.AddProperty("i", &Plain::i);
  auto f = table.AddProperty("f", &Plain::f);
  auto b = table.AddProperty("b", &Plain::b);
  auto s = table.AddProperty("s", &Plain::s);
  auto u = table.AddProperty("u", &Plain::u);

  struct Case {
    const char* what;
    Plain value;
    Act::ValueAccessor<Plain>* property;
    Bytes stored;
  };
  const Case cases[] = {
      {"int -1", Make([](Plain& p) { p.i = -1; }), i.get(), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"int 258", Make([](Plain& p) { p.i = 258; }), i.get(), {0x02, 0x01, 0, 0}},
      {"float 1", Make([](Plain& p) { p.f = 1.0f; }), f.get(), {0, 0, 0x80, 0x3F}},
      {"true", Make([](Plain& p) { p.b = true; }), b.get(), {1}},
      {"false", Make([](Plain& p) { p.b = false; }), b.get(), {0}},
      {"text abc", Make([](Plain& p) { p.s = "abc"; }), s.get(), {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"empty text", Make([](Plain& p) { p.s = ""; }), s.get(), {0, 0, 0, 0}},
      {"unsigned max", Make([](Plain& p) { p.u = 4294967295u; }), u.get(), {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Plain object = c.value;
    Act::MemoryFileIO out;
    EXPECT_TRUE(c.property->writeValue(&object, &out)) << c.what;
    EXPECT_EQ(out.Bytes(), c.stored) << c.what;

    // back.s starts non-empty so that a string read reporting failure can be seen to leave the
    // member untouched.
    Plain back;
    back.s = "previous";
    Act::MemoryFileIO in(c.stored);
    const bool read = c.property->readValue(&back, &in);
    std::string before, after;
    // Both values are compared through toText, so one check covers every member type without
    // naming the field.
    c.property->toText(&object, "", before);
    c.property->toText(&back, "", after);
    // A zero-length stored string is the one row where readValue returns false, and the member
    // keeps its earlier text.
    if (c.value.s.empty() && c.property == s.get()) {
      EXPECT_FALSE(read) << "an empty stored text reports failure";
      EXPECT_EQ(back.s, "previous");
    } else {
      EXPECT_TRUE(read) << c.what;
      EXPECT_EQ(after, before) << c.what;
    }
  }

  Plain object;
  Act::MemoryFileIO two(Bytes{2});
  // Reading accepts any non-zero byte as true, which is wider than the 0 or 1 that writeValue
  // produces.
  EXPECT_TRUE(b->readValue(&object, &two));
  EXPECT_TRUE(object.b) << "any non-zero byte is true";
}

// Reading a 4-byte int from a 2-byte stream must fail without writing the two bytes it did get
// into the member.
TEST(Property, CutValueLeavesTheMemberWhole) {
  Act::TMemBinder<Plain> table;
  auto i = table.AddProperty("i", &Plain::i);
  Plain object;
  object.i = 0x11223344;
  Act::MemoryFileIO in(Bytes{0xAA, 0xBB});
  EXPECT_FALSE(i->readValue(&object, &in));
  EXPECT_EQ(object.i, 0x11223344);
}

// TypeCode numbers int, float, bool, string and unsigned as 0 to 4; the same codes appear in the
// record schema bytes of the record tests. The string accessor reports a fixed Size of 28 and is
// variableLength, while the int is fixed-length. memberOffset must equal offsetof for each member.
TEST(Property, TypeFacts) {
  Act::TMemBinder<Plain> table;
  auto i = table.AddProperty("i", &Plain::i);
  auto f = table.AddProperty("f", &Plain::f);
  auto b = table.AddProperty("b", &Plain::b);
  auto s = table.AddProperty("s", &Plain::s);
  auto u = table.AddProperty("u", &Plain::u);
  EXPECT_EQ(i->TypeCode(), 0);
  EXPECT_EQ(f->TypeCode(), 1);
  EXPECT_EQ(b->TypeCode(), 2);
  EXPECT_EQ(s->TypeCode(), 3);
  EXPECT_EQ(u->TypeCode(), 4);
  EXPECT_EQ(i->Size(), 4u);
  EXPECT_EQ(f->Size(), 4u);
  EXPECT_EQ(b->Size(), 1u);
  EXPECT_EQ(s->Size(), 28u);
  EXPECT_EQ(u->Size(), 4u);
  EXPECT_EQ(s->valueSize(), 28u);
  EXPECT_TRUE(s->variableLength);
  EXPECT_FALSE(i->variableLength);
  EXPECT_TRUE(i->memberBound);
  // All five TypeHash values must differ pairwise; the nested loop makes the ten comparisons that
  // cover every pair.
  const uint32_t hashes[] = {i->TypeHash(), f->TypeHash(), b->TypeHash(), s->TypeHash(), u->TypeHash()};
  for (int a = 0; a < 5; ++a)
    for (int c = a + 1; c < 5; ++c) EXPECT_NE(hashes[a], hashes[c]);
  EXPECT_EQ(i->memberOffset, static_cast<int32_t>(offsetof(Plain, i)));
  EXPECT_EQ(u->memberOffset, static_cast<int32_t>(offsetof(Plain, u)));
  EXPECT_EQ(s->memberOffset, static_cast<int32_t>(offsetof(Plain, s)));
}

TEST(Property, GetSetAndText) {
  Act::TMemBinder<Plain> table;
  auto i = table.AddProperty("i", &Plain::i);
  auto f = table.AddProperty("f", &Plain::f);
  auto u = table.AddProperty("u", &Plain::u);
  auto b = table.AddProperty("b", &Plain::b);
  Plain object;

  int32_t v = 42;
  // Typed get and set refuse a null value pointer and return false; only a non-null pointer copies
  // the value through.
  EXPECT_FALSE(i->setValue(&object, "i", nullptr));
  EXPECT_FALSE(i->getValue(&object, "i", nullptr));
  ASSERT_TRUE(i->setValue(&object, "i", &v));
  int32_t got = 0;
  ASSERT_TRUE(i->getValue(&object, "i", &got));
  EXPECT_EQ(got, 42);

  struct Case {
    Act::ValueAccessor<Plain>* property;
    const char* text;
    bool ok;
    const char* after;  // the member as text afterwards
  };
  // Each row feeds fromText and then reads the member back as text. A rejected text must leave the
  // member as the previous row left it, so row order matters: after "99999999999" overflows int32,
  // -17 stays; after "-1" is refused for unsigned, 0 stays.
  const Case cases[] = {
      {i.get(), "12a", false, "42"},          {i.get(), "", false, "42"},   {i.get(), "-17", true, "-17"},
      {i.get(), "99999999999", false, "-17"}, {u.get(), "-1", false, "0"},  {u.get(), "4294967295", true, "4294967295"},
      {f.get(), "0.5", true, "0.5"},          {f.get(), "x", false, "0.5"}, {b.get(), "1", true, "1"},
      {b.get(), "yes", false, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.property->fromText(&object, "", c.text), c.ok) << c.text;
    std::string text;
    ASSERT_TRUE(c.property->toText(&object, "", text));
    EXPECT_EQ(text, c.after) << c.text;
  }
}

// The reference adds ^ and $ only where they are missing, so "^both$" is not doubled. An empty
// name stays empty and, under regex_match, matches only the empty stored name.
TEST(NamePattern, AgreesWithTheRegexEngine) {
  const char* names[] = {"roll.x", "abc", "a_b", "^start", "end$", "^both$", "a.c", "x+", "(a|b)c", "[", ""};
  // The stored names include newline, carriage return, tab and an embedded zero byte, so
  // NamePattern has to agree with the regex engine on how '.' treats such characters.
  const std::string stored[] = {"roll_x",  "roll.x", "rollxx",  "roll\nx", "roll\rx",
                                "roll\tx", "ROLL_X", "roll_xy", "abc",     "a_b",
                                "start",   "end",    "both",    "axc",     "xxx",
                                "ac",      "bc",     "",        "[",       std::string("a\0c", 3)};
  for (const char* name : names) {
    const Act::NamePattern pattern(name);
    std::string anchored = name;
    if (!anchored.empty()) {
      if (anchored.front() != '^') anchored.insert(0, "^");
      if (anchored.back() != '$') anchored += "$";
    }
    std::optional<std::regex> reference;
    // Names the regex engine rejects, such as "[", leave reference empty, so the pattern is then
    // expected to match nothing, not even a literal "[".
    try {
      reference.emplace(anchored, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
    }
    for (const std::string& s : stored) {
      const bool expected = reference && std::regex_match(s, *reference);
      EXPECT_EQ(pattern.Matches(s), expected) << "pattern " << anchored << " on " << s;
    }
  }
}

}  // namespace

/*
 * Exercises record save and load through SampleAll, SampleEmpty, SampleImage and ad-hoc TMemBinder
 * tables. A record is a schema flag byte, then, when the flag is 1, an entry count and
 * name/type-code pairs, then the values. RecordBuilder produces such bytes by hand, so loading can
 * be tested against schemas that differ from the class's table. Loading matches each stored entry
 * to a property by name pattern and skips unmatched entries by their stored size. It keeps the
 * schema as a read plan that later schema-less records reuse.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ActTest::SampleAll;

class Records : public ::testing::Test {
 protected:
  // Read plans persist on the static binders between loads, so every plan is cleared first;
  // otherwise one test's schema would steer another test's reads.
  void SetUp() override {
    ActTest::RegisterSampleClasses();
    for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  }

  // SampleAll record followed by its extras (no pairs).
  static Bytes WithExtras(const Act::RecordBuilder& record, uint32_t pairs = 0) {
    // Extras are a u32 pair count followed by each pair as two u32 values, i and i*10, matching
    // what SampleAll::Load reads after the record. With pairs = 2 that adds 4 + 2*8 = 20 bytes.
    Act::ActBytesWriter w;
    record.WriteTo(w);
    w.U32(pairs);
    for (uint32_t i = 0; i < pairs; ++i) w.U32(i).U32(i * 10);
    return w.Take();
  }

  // Wraps the bytes in a MemoryFileIO and loads them; version defaults to 1, the only version Load
  // accepts.
  static bool Load(SampleAll& object, const Bytes& bytes, int version = 1) {
    Act::MemoryFileIO in(bytes);
    return object.Load(&in, version);
  }

  // Holds a value for every SampleAll property, added in name order so the builder's bytes equal
  // what Save writes.
  static Act::RecordBuilder FullRecord() {
    return Act::RecordBuilder()
        .Int("count", -3)
        .Bool("flag", false)
        .Str("label", "stored")
        .Unsigned("mask", 0xDEADBEEFu)
        .Float("ratio", 0.25f)
        .Float("roll.x", 10.0f)
        .Float("roll.y", 20.0f);
  }
};

TEST_F(Records, RecordBuilderBytesAreTheFormat) {
  // Pins the wire layout. Lengths and counts are u32 little-endian, names carry no terminator, and
  // a type code follows each name (0 for "a", 3 for "b"). The values then follow in schema order,
  // with strings written as a length plus bytes.
  const Bytes expected = {1,                             // schema flag
                          2, 0, 0, 0,                    // N
                          1, 0, 0, 0, 'a', 0,  0, 0, 0,  // "a", int
                          1, 0, 0, 0, 'b', 3,  0, 0, 0,  // "b", string
                          5, 0, 0, 0,                    // a = 5
                          2, 0, 0, 0, 'h', 'i'};         // b = "hi"
  EXPECT_EQ(Act::RecordBuilder().Int("a", 5).Str("b", "hi").Bytes(), expected);
}

TEST_F(Records, SaveWritesFlagSchemaAndValuesInNameOrder) {
  SampleAll object;
  object.count = -3;
  object.flag = false;
  object.label = "stored";
  object.mask = 0xDEADBEEFu;
  object.ratio = 0.25f;
  object.rollX = 10.0f;
  object.rollY = 20.0f;
  Act::MemoryFileIO out;
  ASSERT_TRUE(object.Save(&out));
  // Declared count, ratio, flag, label, mask, roll.x, roll.y; stored in name order.
  EXPECT_EQ(out.Bytes(), WithExtras(FullRecord()));

  // A class with no properties still writes the flag 1 and an entry count of 0.
  ActTest::SampleEmpty empty;
  Act::MemoryFileIO emptyOut;
  ASSERT_TRUE(empty.Save(&emptyOut));
  EXPECT_EQ(emptyOut.Bytes(), (Bytes{1, 0, 0, 0, 0}));
}

TEST_F(Records, SchemaTolerantLoading) {
  // Each row is built so that every skipped entry carries the byte count the loader uses for its
  // code; a miscount would shift every later read. In the mismatched row, count is stored as a
  // float and flag as text, so both are skipped and the defaults 7 and true stay. roll_x reaches
  // rollX because the '.' in roll.x matches '_'. A string holding a zero byte loads only up to it,
  // giving "ab".
  struct Case {
    const char* what;
    Act::RecordBuilder record;
    int32_t count;
    std::string label;
    float rollX;
    bool flag;
  };
  // Defaults: count 7, label "default", roll.x 1.5, flag true.
  const Case cases[] = {
      {"full", FullRecord(), -3, "stored", 10.0f, false},
      {"partial", Act::RecordBuilder().Int("count", 100).Str("label", "p"), 100, "p", 1.5f, true},
      {"reordered", Act::RecordBuilder().Str("label", "r").Bool("flag", false).Int("count", 5), 5, "r", 1.5f, false},
      {"unknown entries are skipped by their size",
       Act::RecordBuilder()
           .Int("gone", 1)
           .Str("oldText", "zzz")
           .Entry("wide", 10, Bytes(8, 0xEE))
           .Entry("short", 6, Bytes(2, 0xEE))
           .Entry("tiny", 9, Bytes(1, 0xEE))
           .Int("count", 9)
           .Entry("unsigned5", 5, Bytes(4, 0xEE))
           .Str("label", "after"),
       9, "after", 1.5f, true},
      {"mismatched code skipped by its own size",
       Act::RecordBuilder().Float("count", 3.0f).Str("flag", "text").Str("label", "m"), 7, "m", 1.5f, true},
      {"pattern name", Act::RecordBuilder().Float("roll_x", 4.0f), 7, "default", 4.0f, true},
      {"empty text keeps the value and reads on", Act::RecordBuilder().Str("label", "").Int("count", 11), 11, "default",
       1.5f, true},
      {"bool byte 2 is true", Act::RecordBuilder().Entry("flag", 2, {2}), 7, "default", 1.5f, true},
      {"zero-byte text ends early", Act::RecordBuilder().Str("label", std::string("ab\0cd", 5)), 7, "ab", 1.5f, true},
  };
  // Two extras pairs follow each record; finding both proves the loader consumed exactly the
  // record's bytes, skipped entries included.
  for (const Case& c : cases) {
    SampleAll object;
    EXPECT_TRUE(Load(object, WithExtras(c.record, 2))) << c.what;
    EXPECT_EQ(object.count, c.count) << c.what;
    EXPECT_EQ(object.label, c.label) << c.what;
    EXPECT_EQ(object.rollX, c.rollX) << c.what;
    EXPECT_EQ(object.flag, c.flag) << c.what;
    EXPECT_EQ(object.pairs.size(), 2u) << c.what << ": the extras after the values were found";
  }
}

TEST_F(Records, FirstMatchInNameOrderWins) {
  struct Twins {
    int32_t dotted = 0;
    int32_t exact = 0;
  };
  Act::TMemBinder<Twins> table;
  table.AddProperty("abc", &Twins::exact);
  table.AddProperty("a.c", &Twins::dotted);
  // "a.c" sorts before "abc" and matches a stored "abc" as a pattern.
  Twins object;
  // Only one member receives the value: matching stops at the first hit, leaving exact at 0.
  Act::MemoryFileIO in(Act::RecordBuilder().Int("abc", 5).Bytes());
  ASSERT_TRUE(table.LoadRecord(&object, &in, 1));
  EXPECT_EQ(object.dotted, 5);
  EXPECT_EQ(object.exact, 0);
}

// The first load stores a plan of label then count. The second record has flag 0 and no schema, so
// its values are read with that plan, and properties outside it, like roll.x, keep their defaults.
TEST_F(Records, RecordsWithoutSchemaUseTheLastPlan) {
  SampleAll first;
  ASSERT_TRUE(Load(first, WithExtras(Act::RecordBuilder().Str("label", "one").Int("count", 1))));

  Act::ActBytesWriter w;
  Act::RecordBuilder().Str("label", "two").Int("count", 2).WriteWithoutSchema(w);
  w.U32(0);
  SampleAll second;
  ASSERT_TRUE(Load(second, w.Bytes()));
  EXPECT_EQ(second.label, "two");
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(second.rollX, 1.5f);
}

TEST_F(Records, WithoutAnyPlanEveryPropertyIsReadInTableOrder) {
  // A schema with no entries leaves the plan empty, as does never having read one.
  Act::ActBytesWriter zeroEntries;
  zeroEntries.U8(1).U32(0);
  Act::ActBytesWriter noSchema;
  noSchema.U8(0);
  // warmUp first stores a one-entry plan. The zero-entry schema must replace it with an empty plan
  // rather than keep it, while the no-schema case clears it directly. In both, values written in
  // table order must then land.
  for (Act::ActBytesWriter* w : {&zeroEntries, &noSchema}) {
    SampleAll::StaticBinder().ClearReadPlan();
    SampleAll warmUp;
    ASSERT_TRUE(Load(warmUp, WithExtras(Act::RecordBuilder().Int("count", 1))));  // a plan of one entry
    Act::ActBytesWriter values;
    FullRecord().WriteWithoutSchema(values);  // flag 0 and the values in table order
    if (w == &noSchema) SampleAll::StaticBinder().ClearReadPlan();
    // Skips the builder's own flag byte because w already holds its header, then appends a zero
    // extras count.
    w->Raw(values.Bytes().data() + 1, values.Size() - 1).U32(0);
    SampleAll object;
    ASSERT_TRUE(Load(object, w->Bytes()));
    EXPECT_EQ(object.count, -3);
    EXPECT_EQ(object.label, "stored");
    EXPECT_EQ(object.rollY, 20.0f);
  }
}

// Counts and lengths larger than the bytes left, and unknown or huge type codes, must make Load
// return false. count is checked to remain at its default 7 in every case.
TEST_F(Records, BrokenRecordsFail) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty stream", {}},
      {"flag then nothing", {1}},
      {"entry count beyond the stream", Act::ActBytesWriter().U8(1).U32(0xFFFFFFFFu).U32(0).Take()},
      {"name length beyond the stream", Act::ActBytesWriter().U8(1).U32(1).U32(0x7FFFFFFFu).U32(0).Take()},
      {"unknown type code", WithExtras(Act::RecordBuilder().Entry("mystery", 12, {1, 2, 3, 4}).Int("count", 1))},
      {"large type code", WithExtras(Act::RecordBuilder().Entry("mystery", 0x80000000u, {}).Int("count", 1))},
      {"skipped text longer than the stream",
       Act::ActBytesWriter().U8(1).U32(1).Str("gone").U32(3).U32(0xFFFFFFF0u).Take()},
      {"flag 0 values cut", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SampleAll object;
    EXPECT_FALSE(Load(object, c.bytes)) << c.what;
    EXPECT_EQ(object.count, 7) << c.what;
  }
}

// A version other than 1 is rejected before any byte is read, since Tell stays 0; a null stream
// fails for both Load and Save.
TEST_F(Records, VersionOtherThanOneFailsWithoutReading) {
  Act::MemoryFileIO in(WithExtras(FullRecord()));
  SampleAll object;
  EXPECT_FALSE(object.Load(&in, 2));
  EXPECT_EQ(in.Tell(), 0u);
  EXPECT_FALSE(object.Load(nullptr, 1));
  EXPECT_FALSE(object.Save(nullptr));
}

// Every strict prefix of a full record plus three extras pairs must fail, including cuts inside
// the extras; the plan is cleared each time so every attempt starts with no plan.
TEST_F(Records, RecordCutAtAnyByteFails) {
  const Bytes whole = WithExtras(FullRecord(), 3);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SampleAll::StaticBinder().ClearReadPlan();
    SampleAll object;
    EXPECT_FALSE(Load(object, Bytes(whole.begin(), whole.begin() + cut))) << "cut at " << cut;
  }
  SampleAll object;
  EXPECT_TRUE(Load(object, whole));

  // Also for a class whose record carries no extras: a cut value is not a complete object.
  ActTest::SampleImage image;
  Act::MemoryFileIO out;
  ASSERT_TRUE(image.Save(&out));
  const Bytes imageBytes = out.Bytes();
  // SampleImage writes nothing after its record, so this checks that the binder itself refuses a
  // record whose last value is cut.
  for (size_t cut = 0; cut < imageBytes.size(); ++cut) {
    ActTest::SampleImage fresh;
    Act::MemoryFileIO in(Bytes(imageBytes.begin(), imageBytes.begin() + cut));
    EXPECT_FALSE(fresh.Load(&in, 1)) << "cut at " << cut;
  }
}

// NaN never compares equal, so rollY is checked with isnan; a Remaining of 0 shows that Load
// consumed exactly what Save wrote.
TEST_F(Records, SaveThenLoadRestoresEveryProperty) {
  SampleAll object;
  object.count = 123456;
  object.ratio = -0.125f;
  object.flag = false;
  object.label = "ラベル";
  object.mask = 1;
  object.rollX = 3.0f;
  object.rollY = std::nanf("");
  object.pairs = {{1, 2}, {3, 4}};
  Act::MemoryFileIO stream;
  ASSERT_TRUE(object.Save(&stream));
  stream.Seek(0, 0);
  SampleAll back;
  ASSERT_TRUE(back.Load(&stream, 1));
  EXPECT_EQ(back.count, object.count);
  EXPECT_EQ(back.ratio, object.ratio);
  EXPECT_EQ(back.flag, object.flag);
  EXPECT_EQ(back.label, object.label);
  EXPECT_EQ(back.mask, object.mask);
  EXPECT_EQ(back.rollX, object.rollX);
  EXPECT_TRUE(std::isnan(back.rollY));
  EXPECT_EQ(back.pairs, object.pairs);
  EXPECT_EQ(stream.Remaining(), 0u);

  // The one thing a record cannot carry: an empty text reloads as the constructed value.
  object.label.clear();
  // Save writes the empty label with length 0, and reading that entry fails without stopping the
  // load, so the constructor's "default" survives.
  Act::MemoryFileIO again;
  ASSERT_TRUE(object.Save(&again));
  again.Seek(0, 0);
  SampleAll fresh;
  ASSERT_TRUE(fresh.Load(&again, 1));
  EXPECT_EQ(fresh.label, "default");
}

// In the extended schema, the name/code pairs are followed by a u32 of 1 and then, for each entry
// in the same order, its type hash, size and member offset.
TEST_F(Records, ExtendedSchemaCarriesHashesAndSizes) {
  struct Plain {
    int32_t i = 0;
    std::string s;
  };
  Act::TMemBinder<Plain> table;
  table.AddProperty("i", &Plain::i);
  table.AddProperty("s", &Plain::s);

  Act::MemoryFileIO schema;
  ASSERT_TRUE(table.WriteSchema(&schema, true));
  Act::ActBytesWriter expected;
  expected.U32(2).Str("i").U32(0).Str("s").U32(3).U32(1);
  expected.U32(Act::ValueType<int32_t>::hash).U32(4).U32(offsetof(Plain, i));
  expected.U32(Act::ValueType<std::string>::hash).U32(28).U32(offsetof(Plain, s));
  EXPECT_EQ(schema.Bytes(), expected.Bytes());

  // Read back: both entries are accepted; a wrong hash turns an entry into a skip.
  for (bool wrongHash : {false, true}) {
    Act::ActBytesWriter w;
    w.U32(2).Str("i").U32(0).Str("s").U32(3).U32(1);
    w.U32(Act::ValueType<int32_t>::hash ^ (wrongHash ? 1u : 0u)).U32(4).U32(0);
    w.U32(Act::ValueType<std::string>::hash).U32(28).U32(0);
    w.I32(77).Str("text");
    Act::MemoryFileIO in(w.Bytes());
    ASSERT_TRUE(table.ReadSchema(&in, true));
    EXPECT_EQ(table.ReadPlanSize(), 2u);
    Plain object;
    ASSERT_TRUE(table.ReadValues(&object, &in));
    EXPECT_EQ(object.i, wrongHash ? 0 : 77);
    EXPECT_EQ(object.s, "text");
  }
}

}  // namespace

// The regular-expression engine behind the regexp class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/stdlib/sqstdrex.h"

namespace {

struct SearchCase {
  const char* pattern;
  const char* text;
  size_t from;
  int begin;  // -1: no match
  int end;
};

// Short texts use the backtracker, long ones the breadth-first simulation;
// the tests run both on the same cases by forcing the latter.
class RegexEngines : public ::testing::TestWithParam<bool> {
 protected:
  void Prepare(sqstd::Regex& re) {
    if (GetParam()) re.SetBacktrackLimit(0);
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, RegexEngines, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Simulation" : "Backtracking"; });

TEST_P(RegexEngines, SearchFindsTheLeftmostPreferredMatch) {
  const SearchCase cases[] = {
      {"b+", "abbbc", 0, 1, 4},
      {"b+", "abbbc", 2, 2, 4},
      {"x", "abc", 0, -1, -1},
      {"a*", "bbb", 0, 0, 0},
      {"^b", "ab", 1, 1, 2},  // ^ anchors at the search start
      {"^a", "ba", 0, -1, -1},
      {"c$", "abc", 0, 2, 3},
      {"c?$", "abc", 0, 2, 3},
      {"$", "abc", 0, -1, -1},  // a search never starts a match at the end
      {"a*", "xy", 2, -1, -1},
      {"a*", "xa", 1, 1, 2},
      {"a|ab", "ab", 0, 0, 1},  // earlier alternative first
      {"ab|a", "ab", 0, 0, 2},
      {"a{2,3}", "aaaa", 0, 0, 3},
      {"a{2,}", "aaaaa", 0, 0, 5},
      {"(ab)*c", "xababc", 0, 1, 6},
      {"\\bfoo\\b", "afoo foo", 0, 5, 8},
      {"[\\d]+", "ab123c", 0, 2, 5},
      {"[a-c\\s]+", "xx a b c yy", 0, 2, 9},
      {".", "", 0, -1, -1},
      {"", "", 0, -1, -1},
      {"", "a", 0, 0, 0},
      {"\\n", "a\nb", 0, 1, 2},
      {"[^\\n]+", "\nab\n", 0, 1, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    sqstd::Regex re;
    Prepare(re);
    std::string err;
    ASSERT_TRUE(re.Compile(c.pattern, strlen(c.pattern), err)) << err;
    std::vector<int32_t> caps;
    bool found = re.Exec(c.text, strlen(c.text), c.from, false, caps);
    EXPECT_EQ(found, c.begin >= 0);
    if (found) {
      EXPECT_EQ(caps[0], c.begin);
      EXPECT_EQ(caps[1], c.end);
    }
  }
}

// A repetition takes its first copy when it can. Followed by an item that must
// match, it then stops at the first place the rest matches; followed by
// nothing, or by a repetition that may match nothing, it takes all it can.
TEST_P(RegexEngines, RepetitionsStopWhereTheRestCanStart) {
  sqstd::Regex re;
  Prepare(re);
  std::string err;
  const char* p = "(a*)(a*)(b?)(ab)?";
  ASSERT_TRUE(re.Compile(p, strlen(p), err));
  EXPECT_EQ(re.SubExpCount(), 5);
  std::vector<int32_t> caps;
  ASSERT_TRUE(re.Exec("aaab", 4, 0, false, caps));
  std::vector<int32_t> expected = {0, 4, 0, 1, 1, 2, 2, 2, 2, 4};
  EXPECT_EQ(caps, expected);
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<int32_t> caps;
  };
  const Case cases[] = {
      {"(\\w+)\\s*=\\s*(\\w*)", "  key = value", {2, 13, 2, 5, 8, 13}},
      {"(a+)a", "aaaa", {0, 2, 0, 1}},
      {"(a?)a", "aa", {0, 2, 0, 1}},
      {"(a*)b", "aaab", {0, 4, 0, 3}},
      {"(a{1,3})a", "aaaa", {0, 2, 0, 1}},
      {"(\\d{2,3})\\d", "12345", {0, 3, 0, 2}},
      {"(\\d{0,3})\\d", "12345", {0, 2, 0, 1}},
      {"((ab)*)a", "ababa", {0, 3, 0, 2, 0, 2}},
      {"([a-z]+)a", "xyzab", {0, 4, 0, 3}},  // more copies when the rest does not match yet
      {"(a+)(a*)", "aaa", {0, 3, 0, 1, 1, 3}},
      {"a+(a*)", "aaa", {0, 3, 1, 3}},
      {"a+a*(a*)", "aaa", {0, 3, 3, 3}},  // before a repetition that may match nothing: all it can
      {"(a+|b)", "aaa", {0, 3, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    ASSERT_TRUE(re.Compile(c.pattern, strlen(c.pattern), err)) << err;
    ASSERT_TRUE(re.Exec(c.text, strlen(c.text), 0, false, caps));
    EXPECT_EQ(caps, c.caps);
  }
  // A repetition of one byte decided by the next byte never takes back what
  // it took or left, even when the rest then fails.
  struct NoMatch {
    const char* pattern;
    const char* text;
    bool whole;
  };
  const NoMatch nomatch[] = {{"<.*>", "<a><b>", true},
                             {"a*a", "a", false},
                             {"(a+|b)a", "aaa", false},
                             {"\\d*\\d", "1", false},
                             {"x.*\\.nut", "xa.b.nut", false}};
  for (const NoMatch& c : nomatch) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    ASSERT_TRUE(re.Compile(c.pattern, strlen(c.pattern), err)) << err;
    EXPECT_FALSE(re.Exec(c.text, strlen(c.text), 0, c.whole, caps));
  }
  // A group inside a repetition reports its first iteration.
  const char* q = "(?:(\\d)-)+";
  ASSERT_TRUE(re.Compile(q, strlen(q), err));
  ASSERT_TRUE(re.Exec("1-2-3-", 6, 0, false, caps));
  EXPECT_EQ(caps[1], 6);
  EXPECT_EQ(caps[2], 0);
  EXPECT_EQ(caps[3], 1);
}

TEST_P(RegexEngines, WholeMatchMustSpanTheText) {
  sqstd::Regex re;
  Prepare(re);
  std::string err;
  ASSERT_TRUE(re.Compile("a|ab", 4, err));
  std::vector<int32_t> caps;
  EXPECT_TRUE(re.Exec("ab", 2, 0, true, caps));  // a later alternative can complete it
  EXPECT_FALSE(re.Exec("abc", 3, 0, true, caps));
  EXPECT_FALSE(re.Exec("xab", 3, 0, true, caps));
}

TEST(Regex, MalformedOrOversizedPatternsAreRefused) {
  const std::string cases[] = {
      "(",
      ")",
      "[",
      "a{",
      "a{1,",
      "a{x}",
      "a\x01",
      "\\",
      "[b-a]",
      "a{99999}",
      std::string(5000, '(') + std::string(5000, ')'),
      "((a{1000}){1000}){1000}",
  };
  for (auto& p : cases) {
    sqstd::Regex re;
    std::string err;
    EXPECT_FALSE(re.Compile(p.data(), p.size(), err)) << p.substr(0, 40);
    EXPECT_FALSE(err.empty());
  }
}

TEST_P(RegexEngines, PathologicalPatternsFinishWithoutDeepRecursion) {
  std::string text(GetParam() ? 20000 : 2000, 'a');
  const char* patterns[] = {"(a*)*b", "(a|aa)*b", "(a?){30}a{30}b", "((a*)*)*$"};
  for (const char* p : patterns) {
    sqstd::Regex re;
    Prepare(re);
    re.SetBacktrackLimit(GetParam() ? 0 : 1u << 24);
    std::string err;
    ASSERT_TRUE(re.Compile(p, strlen(p), err)) << p << ": " << err;
    std::vector<int32_t> caps;
    bool found = re.Exec(text.data(), text.size(), 0, false, caps);
    EXPECT_EQ(found, std::string(p) == "((a*)*)*$") << p;
  }
}

TEST_P(RegexEngines, BytesAboveAsciiAndNulAreOrdinaryCharacters) {
  sqstd::Regex re;
  Prepare(re);
  std::string err;
  std::string pat = "\x82\xA0[\x80-\xFF]";
  ASSERT_TRUE(re.Compile(pat.data(), pat.size(), err));
  std::string text("x\0\x82\xA0\x93y", 6);
  std::vector<int32_t> caps;
  ASSERT_TRUE(re.Exec(text.data(), text.size(), 0, false, caps));
  EXPECT_EQ(caps[0], 2);
  EXPECT_EQ(caps[1], 5);
}

}  // namespace

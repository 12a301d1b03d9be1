// The regular-expression engine behind the regexp class.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "script/squirrel/sqstackguard.h"
#include "script/stdlib/sqstdrex.h"

namespace {

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct SearchCase {
  const char* pattern;
  const char* text;
  size_t from;
  int begin;  // -1: no match
  int end;
};

// How repetition tails are remembered, which must not change a result.
struct MemoMode {
  const char* name;
  size_t bytes;
  size_t plain;  // most bytes of the plain table for short subjects
};
const MemoMode kDefault{"Default", size_t(8) << 20, size_t(32) << 10};
const MemoMode kBlocks{"Blocks", size_t(8) << 20, 0};
const MemoMode kRecomputed{"Recomputed", 0, 0};
// Room for the page table and one page: one repetition's tails are
// remembered, the others walked again.
const MemoMode kOnePage{"OnePage", 4096 + 512, 0};

class RegexMemo : public ::testing::TestWithParam<MemoMode> {
 protected:
  bool Remembers() const { return GetParam().bytes > 0; }
  bool RemembersAll() const { return GetParam().bytes >= (size_t(1) << 20); }
  void Compile(sqstd::Regex& re, const std::string& pattern) {
    re.SetMemoLimit(GetParam().bytes, GetParam().plain);
    std::string err;
    ASSERT_TRUE(re.Compile(pattern.data(), pattern.size(), err)) << pattern << ": " << err;
  }
};

INSTANTIATE_TEST_SUITE_P(Memo, RegexMemo, ::testing::Values(kDefault, kBlocks, kRecomputed, kOnePage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RegexMemo, SearchFindsTheFirstStartWhereThePatternMatches) {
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
      {"a|ab", "ab", 0, 0, 1},  // the left side wins when it matches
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
      {"\\v[\\v]", "a\v\v", 0, 1, 3},
      // nothing is taken back: a part's end is where the next part starts
      {"a|b+b", "bb", 0, 0, 2},
      {"c(?:a|b+b)d", "cbbd", 0, 0, 4},
      {"a+(b*)c", "aabc", 0, 1, 4},  // a+ stops where (b*) matches, at 1; c fails there
      {"(a|ab)c", "abc", 0, -1, -1},
      {"(foo|foobar)baz", "foobarbaz", 0, -1, -1},
      {"(?:x|a+ab)", "aaab", 0, 1, 4},
      {"\\d+px|\\d+em", "12em", 0, 0, 4},
      {"a{2,3}a", "aaab", 0, 0, 3},
      {"(a|b){2}b", "abab", 0, 1, 4},
      {"(?:ab)+a", "abab", 0, 0, 3},
      {"a*a", "a", 0, -1, -1},  // the copy a* took at the end is not given back
      {"(a+)(a+)", "aaab", 0, 0, 3},
      {"(a*)(b?)b", "ab", 0, -1, -1},  // b? stops at the end before its follower's b
      {"a*(b*)", "aab", 0, 0, 1},
      {"x.*\\.nut", "xa.b.nut", 0, -1, -1},
      {"a*b", "aaaa", 0, -1, -1},
      // '^' is a letter except where a sequence starts
      {"a^b", "a^b", 0, 0, 3},
      {"^^a", "^a", 0, 0, 2},
      {"^^a", "a", 0, -1, -1},
      {"x|^y", "zy", 1, 1, 2},
      {")", "x)", 0, 1, 2},
      {"a|)", "x)", 0, 1, 2},
      {"a*?", "a?", 0, 0, 2},  // '?' after a quantifier is a letter
      // at the subject's end a repetition takes one copy, if it starts there
      {"x(?:a*)+", "x", 0, 0, 1},
      {"y$+", "y", 0, 0, 1},
      {"x(a?){1}", "x", 0, 0, 1},
      {"x(?:a*){2}", "x", 0, -1, -1},
      {"x(?:a?){2}", "xa", 0, -1, -1},
      {"x(?:a*)+", "xb", 0, 0, 1},
      // the contents of a group that is a part of a side of '|' have no follower
      {"b(z*)z|x", "bzz", 0, -1, -1},
      {"(?:x|b(?:z*)z)", "bzz", 0, -1, -1},
      {"(?:0{2,4})0|0", "000", 0, 0, 1},
      {"a|(_*)([x]*)", "__", 0, 0, 2},
      {"z|bz*z", "bzz", 0, 0, 3},            // a repetition in the side has its next part
      {"(?:b(z*)z)|x", "bzz", 0, 0, 3},      // a group inside the part follows the usual rule
      {"(?:b(z*)z|x)y", "bzzy", 0, -1, -1},  // the side of an inner '|'
      {"(z*)+z|x", "zz", 0, 0, 2},           // a repeated group has the repetition's follower
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    sqstd::Regex re;
    Compile(re, c.pattern);
    std::vector<int32_t> caps;
    bool found = re.Exec(c.text, strlen(c.text), c.from, false, caps);
    EXPECT_EQ(found, c.begin >= 0);
    if (found) {
      EXPECT_EQ(caps[0], c.begin);
      EXPECT_EQ(caps[1], c.end);
    }
  }
}

// A repetition stops after a copy (past its minimum) where the part after it
// matches: the next part of its sequence, or what follows its group.
// Followed by nothing, or by a repetition that may match nothing, it takes
// all it can.
TEST_P(RegexMemo, GroupsReportWhereTheyMatched) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<int32_t> caps;
  };
  const Case cases[] = {
      {"(a*)(a*)(b?)(ab)?", "aaab", {0, 4, 0, 1, 1, 2, 2, 2, 2, 4}},
      {"(\\w+)\\s*=\\s*(\\w*)", "  key = value", {2, 13, 2, 5, 8, 13}},
      {"(a+)a", "aaaa", {0, 2, 0, 1}},
      {"(a?)a", "aa", {0, 2, 0, 1}},
      {"(a*)b", "aaab", {0, 4, 0, 3}},
      {"(a{1,3})a", "aaaa", {0, 2, 0, 1}},
      {"(\\d{2,3})\\d", "12345", {0, 3, 0, 2}},
      {"(\\d{0,3})\\d", "12345", {0, 2, 0, 1}},
      {"((ab)*)a", "ababa", {0, 3, 0, 2, 0, 2}},
      {"([a-z]+)a", "xyzab", {0, 4, 0, 3}},
      {"(a+)(a*)", "aaa", {0, 3, 0, 1, 1, 3}},
      {"a+(a*)", "aaa", {0, 3, 1, 3}},
      {"a+a*(a*)", "aaa", {0, 3, 3, 3}},
      {"(a+|b)", "aaa", {0, 3, 0, 3}},
      {"a+(b*)c", "aabc", {1, 4, 2, 3}},
      {"(ab|a)(bc|c)", "aabc", {1, 4, 1, 3, 3, 4}},
      {"(a)|(b)", "b", {0, 1, -1, -1, 0, 1}},  // a group outside the match
      {"(?:(a)x|ab)", "ab", {0, 2, -1, -1}},   // nor one in a side that failed
      {"(a*)a|b", "ab", {1, 2, -1, -1}},
      {"(?:(a)|b)(c)", "ac", {0, 2, 0, 1, 1, 2}},
      // a group inside a repeated part: the last copy it matched in; a
      // repeated group: its first copy
      {"(?:(\\d)-)+", "1-2-3-", {0, 6, 4, 5}},
      {"(?:(a)|b)+", "ba", {0, 2, 1, 2}},
      {"(?:(a)|b)+", "ab", {0, 2, 0, 1}},
      {"(?:(\\d+)-)*(\\d+)", "1-22-333", {0, 4, 0, 1, 2, 4}},  // stops where a number follows
      // a part a repetition tried after a copy records nothing
      {"a*(b)", "aab", {0, 3, 2, 3}},
      {"a*(b)", "ab", {0, 2, 1, 2}},
      {"^\\s*(\\w+)", "   word", {0, 7, 3, 7}},
      {"\\s*(\\w+)\\s*", "  x  ", {0, 5, 2, 3}},
      {"(\\w+):\\s*(\\d+)", "hp:  100", {0, 8, 0, 2, 5, 8}},
      // groups after groups that hold groups
      {"((a)b)(c)", "abc", {0, 3, 0, 2, 0, 1, 2, 3}},
      {"((a)b)+(c)", "ababc", {0, 5, 0, 2, 2, 3, 4, 5}},
      {"(?:(a)b)(c)", "abc", {0, 3, 0, 1, 2, 3}},
      {"(a)(b)(c)", "abc", {0, 3, 0, 1, 1, 2, 2, 3}},
      {"((a)b)+", "abab", {0, 4, 0, 2, 2, 3}},
      {"(a(b)?)+", "abab", {0, 4, 0, 2, 3, 4}},
      {"(ab)+", "ababab", {0, 6, 0, 2}},
      {"((a)+b)+", "aabaab", {0, 6, 0, 3, 3, 4}},  // first copy of the inner, last of the outer
      {"x(a*)+", "x", {0, 1, 1, 1}},               // the copy taken at the end
      {"x(a*)", "x", {0, 1, 1, 1}},                // an empty group at its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    sqstd::Regex re;
    Compile(re, c.pattern);
    std::vector<int32_t> caps;
    ASSERT_TRUE(re.Exec(c.text, strlen(c.text), 0, false, caps));
    EXPECT_EQ(caps, c.caps);
  }
}

// The part a repetition tries after each copy has after it only the rest of
// its own sequence. Last in its group, it is tried with nothing after it: a
// repetition ending it takes all it can there, though matched for real it
// stops where what follows the group matches.
TEST_P(RegexMemo, APartTriedAfterACopyHasOnlyTheRestOfItsSequenceAfterIt) {
  struct Case {
    const char* pattern;
    const char* text;
    int begin;  // search; -1: no match
    int end;
    bool whole;
  };
  const Case cases[] = {
      // Squirrel 3.0.3's results. Tried at 1, [ab]+ takes "abb" and {2}
      // fails; a* runs on to 2, where {2} matched for real takes "b", "b".
      {"(?:a*(?:[ab]+){2})b", "aabb", -1, -1, false},
      {"(a*(?:[ab]+){2})b", "aabb", -1, -1, false},
      {"(?:a*(?:[ab]+){2,})b", "aabb", -1, -1, false},
      {"(?:a*(?:[ab]+){2}x?)b", "aabb", -1, -1, false},  // a next part that may match nothing
      {"a*(?:[ab]+){2}b", "aabb", 0, 4, true},
      {"(?:a*(?:[ab]*){2})b+", "aaaabba", -1, -1, false},
      {"(?:a+(?:a+\\xa{2,}(?:(?:aa*)*){3,4}))*a", "aaCaaaaaaa", 0, 1, false},
      {"(?:(?:a+(?:a+a+){3,4})+){0,2}[ab]{3,}", "aaaaaaaaa", 0, 9, true},
      {"(?:[ab]{3,4}(b*){2,3})+b{1,}", "ababbabbb", -1, -1, false},
      {"x(?:\\w*(?:[a-y]+){2})*m", "xxxxxxOjbnlbmmmmmm.Qxyyyx.", -1, -1, false},
      {"((?:\\a?a{0,}\\C|a{1,}[caa-b]c)*(b+c?a?a*){2,})a", "abbbbcaaaaabbbbbbbcabcaaab", 3, 25, false},
      {"(\\w+(?:\\s*\\w)+)x", "ab cd x", -1, -1, false},
      {"(?:\\d+(?:,\\d*)*)\\.", "12,3,45.", 0, 8, true},
      // the repetition at the end of a group or a sequence that ends the part
      {"(?:a*(?:(?:[ab]+){2}))b", "aabb", -1, -1, false},
      {"(?:a*(?:b*(?:[ab]+){2}))b", "aabb", -1, -1, false},
      // with a next part in its sequence the tried part has it after it: a*
      // stops at 1, where [ab]+ stops before each 'b'
      {"(?:a*(?:[ab]+){2}b)", "aabb", 0, 4, true},
      {"(?:a*(?:(?:[ab]+){2})b)", "aabb", 0, 4, true},
      // matched for real, it has what follows its group after it
      {"(?:x*(?:[ab]+){2})b", "xabb", 0, 4, true},
      // a group that is a part of a side of '|', tried, has the parts after
      // it: at 2 (ba*){2} stops a* before the second 'a' and fails there
      {"[ab]+(?:(ba*){2}).|x", "babaabb", -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    sqstd::Regex re;
    Compile(re, c.pattern);
    std::vector<int32_t> caps;
    const bool found = re.Exec(c.text, strlen(c.text), 0, false, caps);
    EXPECT_EQ(found, c.begin >= 0);
    if (found) {
      EXPECT_EQ(caps[0], c.begin);
      EXPECT_EQ(caps[1], c.end);
    }
    EXPECT_EQ(re.Exec(c.text, strlen(c.text), 0, true, caps), c.whole);
  }
  // Matched for real, (b+c?a?a*){2,} stops before the last 'a'; its group
  // reports its first copy there, not where (?:...)* tried it and it failed.
  sqstd::Regex re;
  Compile(re, "((?:\\a?a{0,}\\C|a{1,}[caa-b]c)*(b+c?a?a*){2,})a");
  std::vector<int32_t> caps;
  ASSERT_TRUE(re.Exec("abbbbcaaaaabbbbbbbcabcaaab", 26, 0, false, caps));
  EXPECT_EQ(caps[2], 3);
  EXPECT_EQ(caps[3], 24);
  EXPECT_EQ(caps[4], 11);
  EXPECT_EQ(caps[5], 20);
}

// A whole match is the one match from the first character, which must end
// at the subject's end.
TEST_P(RegexMemo, WholeMatchIsTheOneMatchFromTheStart) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"a|ab", "ab", false},  {"a|ab", "a", true},       {"a*", "", true},     {"a*(b*)", "aa", false},
      {"a*(b*)", "ab", true}, {"<.*>", "<a><b>", false}, {"a*a", "aa", true},  {"(b?)+", "", true},
      {"^a*$", "aa", true},   {"(a|b)+$", "abab", true}, {"ab", "xab", false}, {"(a?){3}b", "b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    sqstd::Regex re;
    Compile(re, c.pattern);
    std::vector<int32_t> caps;
    EXPECT_EQ(re.Exec(c.text, strlen(c.text), 0, true, caps), c.match);
  }
}

TEST(Regex, MalformedPatternsGiveTheirErrorTexts) {
  struct Case {
    std::string pattern;
    const char* error;
  };
  const Case cases[] = {
      {"(", "letter expected"},
      {"^", "letter expected"},
      {"a|", "letter expected"},
      {"[", "letter expected"},
      {"a\x01", "letter expected"},
      {"(a", "expected paren"},
      {"()", "expected paren"},  // the ')' is the group's first letter
      {"(a|)", "expected paren"},
      {"(^)a", "expected paren"},
      {"(?x)", "expected paren"},
      {"(?=a)", "expected paren"},
      {"(?", "expected paren"},
      {"(a**)", "expected paren"},
      {"a{1,", "expected paren"},
      {"a{1,2", "expected paren"},
      {"a)", "unexpected character"},
      {"a**", "unexpected character"},
      {"a+*", "unexpected character"},
      {"a*+", "unexpected character"},
      {"a?*", "unexpected character"},
      {"a{2}*", "unexpected character"},
      {"(a)+*", "unexpected character"},
      {"b|a+*", "unexpected character"},
      {"a{", "number expected"},
      {"a{x}", "number expected"},
      {"a{2", ", or } expected"},
      {"a{1x}", ", or } expected"},
      {"a{1234567890}", "overflow in numeric constant"},
      {"a{65537}", "overflow in numeric constant"},
      {"a{3,1}", "the repetition range is inverted"},
      {"[a-\\d]", "invalid range"},
      {"[b-a]", "invalid range"},
      {"[a-", "invalid range"},
      {"[]", "empty class"},
      {"\\", "the expression ends with '\\'"},
      {std::string(260, '(') + "a" + std::string(260, ')'), "the expression is nested too deeply"},
      // each group's a* tries the next group after every copy: too deep a chain
      {Repeated("(?:a*)", 1000) + "b", "the expression is too large"},
  };
  for (const Case& c : cases) {
    sqstd::Regex re;
    std::string err;
    EXPECT_FALSE(re.Compile(c.pattern.data(), c.pattern.size(), err)) << c.pattern.substr(0, 40);
    EXPECT_EQ(err, c.error) << c.pattern.substr(0, 40);
  }
}

// The copies of parts made for repetitions to try have a budget of their
// own: a pattern whose parts fit the size bound is accepted, however many
// copies its repetitions try. Each unit has 8 parts; each a* tries a copy of
// the group after it linked with nothing after it (2 parts more).
TEST(Regex, CopiesOfTriedPartsDoNotCountTowardTheSizeBound) {
  sqstd::Regex re;
  std::string err;
  const std::string fits = Repeated("(?:a*(?:b+))c", 12000), over = Repeated("(?:a*(?:b+))c", 13000);
  EXPECT_TRUE(re.Compile(fits.data(), fits.size(), err)) << err;
  EXPECT_FALSE(re.Compile(over.data(), over.size(), err));
  EXPECT_EQ(err, "the expression is too large");

  const std::string pattern = Repeated("(?:a*(?:b+))c", 10000), text = "abababc" + Repeated("abc", 10000);
  ASSERT_TRUE(re.Compile(pattern.data(), pattern.size(), err)) << err;
  std::vector<int32_t> caps;
  ASSERT_TRUE(re.Exec(text.data(), text.size(), 0, false, caps));
  EXPECT_EQ(caps[0], 4);
  EXPECT_EQ(caps[1], 30004);
}

TEST(Regex, LiteralsWhereAnItemIsExpected) {
  const std::string accepted[] = {"[a-]", "[\\w-]", "*a", "{", "a{65535}", "\x82\xA0[\x80-\xFF]", "a||b", ""};
  for (const std::string& p : accepted) {
    sqstd::Regex re;
    std::string err;
    EXPECT_TRUE(re.Compile(p.data(), p.size(), err)) << p << ": " << err;
  }
}

TEST_P(RegexMemo, LongSubjectsAndPathologicalPatterns) {
  // Without the tails remembered, nested repetitions that fail take a power of
  // the length, as 3.0.3 does.
  std::string text(RemembersAll() ? 20000 : 40, 'a');
  struct Case {
    const char* pattern;
    bool found;
  };
  const Case cases[] = {{"(a*)*b", false},   {"(a|aa)*b", false},       {"(a?){5}a{5}b", false},
                        {"((a*)*)*$", true}, {"a*(?:a*(?:a*$))", true}, {"(?:a*(?:a*(?:a*c)))", false},
                        {"(?:a+)+b", false}, {"a{100}b", false}};
  for (const Case& c : cases) {
    sqstd::Regex re;
    Compile(re, c.pattern);
    std::vector<int32_t> caps;
    EXPECT_EQ(re.Exec(text.data(), text.size(), 0, false, caps), c.found) << c.pattern;
  }
  // the deepest chain a pattern may have, each group's tail remembered
  if (!RemembersAll()) return;
  sqstd::Regex re;
  Compile(re, Repeated("(?:a*)", 700) + "b");
  std::vector<int32_t> caps;
  EXPECT_FALSE(re.Exec(text.data(), 300, 0, false, caps));
}

// Over subjects long enough for tails to cross many positions, with chains of
// positions that interleave and end in different places, every start gives
// what the matcher gives when it remembers nothing.
TEST_P(RegexMemo, RememberedTailsGiveTheRecomputedResults) {
  if (!Remembers()) return;
  // Most fail at every start, so every start walks its tail; (?:..)* and
  // (?:...)* keep two and three chains apart that end in different places.
  const char* patterns[] = {"(?:ab|b)*c",  "(?:..)*c",   "(?:...)*x", "(?:.(.))*x",  "(?:..)*(?:$|c)", "(a|bb)*(b|c)",
                            "((?:a|b)*)a", "(x*)(a*)*b", "(?:a+b)*a", "(?:(a)|b)+c", "(?:a*b*)*$",     "\\w*(?:ab)+"};
  uint32_t seed = 7;
  for (int round = 0; round < 3; ++round) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += "aabbc"[(seed >> 16) % (round == 2 ? 5u : 2u)];
    }
    for (const char* p : patterns) {
      sqstd::Regex remembered, recomputed;
      Compile(remembered, p);
      std::string err;
      ASSERT_TRUE(recomputed.Compile(p, strlen(p), err));
      recomputed.SetMemoLimit(0);
      std::vector<int32_t> c1, c2;
      for (size_t from = 0; from < text.size(); from += 37) {
        SCOPED_TRACE(std::string(p) + " from " + std::to_string(from) + " round " + std::to_string(round));
        ASSERT_EQ(remembered.Exec(text.data(), text.size(), from, false, c1),
                  recomputed.Exec(text.data(), text.size(), from, false, c2));
        EXPECT_EQ(c1, c2);
      }
      // Searching on from each match's end, then back from the subject's end:
      // what one search remembered never stands for another start's.
      std::vector<size_t> starts;
      for (size_t from = 0; from < text.size() && recomputed.Exec(text.data(), text.size(), from, false, c2);) {
        from = std::max((size_t)c2[1], from + 1);
        starts.push_back(from);
      }
      for (size_t from = text.size(); from-- > 0;) starts.push_back(from);
      for (size_t from : starts) {
        SCOPED_TRACE(std::string(p) + " on from " + std::to_string(from) + " round " + std::to_string(round));
        ASSERT_EQ(remembered.Exec(text.data(), text.size(), from, false, c1),
                  recomputed.Exec(text.data(), text.size(), from, false, c2));
        EXPECT_EQ(c1, c2);
      }
    }
  }
}

// What a search sets up to remember tails follows the part of the subject it
// walks from its start: a search at the end of a long subject holds what the
// same search over a short one holds, so searching on from each match's end
// costs a pass over the subject.
TEST_P(RegexMemo, ASearchHoldsMemoryForWhatItWalksNotForWhereItStarts) {
  std::string pattern = "(\\w+)\\s*(\\w*)";
  for (int i = 0; i < 50; ++i) pattern += "|q" + std::to_string(i) + "\\w*";
  const std::string rest = Repeated("key  value ", 400), lead(size_t(4) << 20, ' ');
  const std::string text = lead + rest;
  sqstd::Regex atEnd, alone;
  Compile(atEnd, pattern);
  Compile(alone, pattern);
  std::vector<int32_t> c1, c2;
  for (size_t from : {size_t(0), size_t(4), rest.size() - 5}) {
    SCOPED_TRACE(from);
    ASSERT_TRUE(atEnd.Exec(text.data(), text.size(), lead.size() + from, false, c1));
    ASSERT_TRUE(alone.Exec(rest.data(), rest.size(), from, false, c2));
    for (int32_t& at : c1) at -= (int32_t)lead.size();
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(atEnd.MemoBytes(), alone.MemoBytes());
  }
}

TEST_P(RegexMemo, BytesAboveAsciiAndNulAreOrdinaryCharacters) {
  sqstd::Regex re;
  Compile(re, "\x82\xA0[\x80-\xFF]");
  std::string text("x\0\x82\xA0\x93y", 6);
  std::vector<int32_t> caps;
  ASSERT_TRUE(re.Exec(text.data(), text.size(), 0, false, caps));
  EXPECT_EQ(caps[0], 2);
  EXPECT_EQ(caps[1], 5);
}

// A search on a thread with little native stack left stops with the stack
// exhausted rather than running off the end; with room it matches.
TEST(Regex, DeepSearchStopsWhereTheStackRunsShort) {
  struct Job {
    sqstd::Regex re;
    std::string text = std::string(60, 'a') + "b";
    bool found = true, exhausted = false;
  } job;
  std::string err;
  // Each a* takes a copy and tries the group after it, which starts with an
  // a* of its own: a chain as deep as the nesting.
  const std::string pattern = Repeated("(?:a*", 60) + "b" + Repeated(")", 60);
  ASSERT_TRUE(job.re.Compile(pattern.data(), pattern.size(), err)) << err;
  std::vector<int32_t> caps;
  ASSERT_TRUE(job.re.Exec(job.text.data(), job.text.size(), 0, false, caps));
  EXPECT_FALSE(job.re.StackExhausted());

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(32) << 10);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // Only a few KB left above the thread's floor, whatever this build's frames take.
    sqstack::t_floor = (uintptr_t)__builtin_frame_address(0) - (size_t(4) << 10);
    std::vector<int32_t> c;
    j->found = j->re.Exec(j->text.data(), j->text.size(), 0, false, c);
    j->exhausted = j->re.StackExhausted();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(job.found);
  EXPECT_TRUE(job.exhausted);
}

}  // namespace

// regexp: match, search, capture, subexpcount and the pattern syntax
local ex = regexp(@"(\d+) ([a-zA-Z]+)(\p)");
local string = "stuff 123 Test;";
local res = ex.capture(string);
foreach (i, val in res) print(format("match number[%02d] %s\n", i, string.slice(val.begin, val.end)));
print("subexpcount " + ex.subexpcount() + "\n");
local ex2 = regexp("[a-zA-Z]+");
local s2 = "123 Test;";
local r2 = ex2.search(s2);
print(s2.slice(r2.begin, r2.end) + " " + r2.begin + " " + r2.end + "\n");
local r6 = ex2.search(s2, 6);
print("search from 6: " + r6.begin + "-" + r6.end + " from 8: " + ex2.search(s2, 8) + "\n");
local r3 = regexp("b+").search("abbcbbb", 3);
print("b+ from 3: " + r3.begin + "-" + r3.end + "\n");
local cases = [
  ["abc", "abc", "xabc"],
  ["a.c", "abc", "ac"],
  ["^ab", "ab", "xab"],
  ["ab$", "ab", "abx"],
  ["a|b|cd", "cd", "c"],
  ["colou?r", "color", "colouur"],
  ["a*", "", "b"],
  ["a+b", "aaab", "b"],
  ["a{2}", "aa", "aaa"],
  ["a{2,}", "aaaa", "a"],
  ["a{1,3}b", "aaab", "aaaab"],
  ["[0-9a-f]+", "deadbeef", "xyz"],
  ["[^0-9]+", "abc", "a1"],
  [@"\d\D\w\W\s\S", "1a_ \tx", "aaaaaa"],
  [@"\x+\X", "fF0g", "g"],
  [@"\a+\A", "ab1", "1"],
  [@"\l\u", "aB", "Ab"],
  [@"\p\P", "!a", "a!"],
  [@"\c\C", "\tA", "AA"],
  [@"a\.b\*", "a.b*", "axb*"],
  [@"\t\n", "\t\n", "tn"],
  ["(?:ab)+", "ababab", "aba"],
  ["(a|ab)(c|bcd)(d*)", "abcd", "abd"],
  ["[-a]+", "-a-", "b"],
  ["[a\\]]+", "a]a", "b"],
];
foreach (c in cases) {
  local r = regexp(c[0]);
  print(c[0] + ": " + r.match(c[1]) + " " + r.match(c[2]) + "\n");
}
// word boundaries
local wb = regexp(@"\bcat\b");
print("boundary " + (wb.search("concat cat") ? wb.search("concat cat").begin : null) + " " + wb.search("concatenate") + "\n");
local nb = regexp(@"\Bcat");
print("non-boundary " + nb.search("cat concat").begin + "\n");
// a repetition followed by a group stops where the group can start; leftmost choices
local g = regexp("(a+)(a*)").capture("aaa");
print("greedy " + g[1].end + " " + g[2].begin + "-" + g[2].end + "\n");
local alt = regexp("(x|xy)z?").capture("xyz");
print("alternative order " + alt[0].end + "\n");
// an unmatched group reports 0..0
local opt = regexp("(a)|(b)").capture("b");
print("unmatched " + opt[1].begin + " " + opt[2].begin + "-" + opt[2].end + "\n");
print("no match " + regexp("z").capture("abc") + "\n");
print(typeof regexp("a") + "\n");
// malformed patterns
foreach (p in ["(ab", "ab)", "[ab", "*a", "a{2", "a{3,1}", "a**", "\\", "[]", "[z-a]"]) {
  try { regexp(p); print(p + " compiled\n"); } catch (e) { print(p + " -> " + e + "\n"); }
}
// a start past the end or before the beginning finds nothing, as does one at the end
foreach (from in [4, -1, 3]) print("start " + from + ": " + (regexp("c?").search("abc", from) == null) + "\n");

# hash comment
// line comment
/* block
   comment */
print("tab[\t] quote[\"] backslash[\\] hex[\x41] nl[\n]");
print(@"verbatim ""quoted"" \n stays" + "\n");
print(@"multi
line" + "\n");
print('a' + " " + '\n' + " " + 'z' + "\n");
print(0x10 + " " + 0xFFFFFFFF + " " + 017 + " " + 1.5e2 + " " + 2.5 + "\n");
local __LINE__ = 11; // an ordinary name
print(__LINE__ + "\n");
local sjis = "\x82\xa0\x82\xa2";
print(sjis.len() + "\n");

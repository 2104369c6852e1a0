/*
 * Feeds small dotenv texts to Parse and compares the whole outcome. Tables of good input go
 * through expectEntries, which wants the exact entries in order, while the table of bad input
 * wants the exact error message. A last test builds large texts to check the limit on variable
 * expansion. The tests share no state, so a new rule is usually one more row in the table it
 * belongs to.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/dotenv/dotenv.hpp"

namespace quorrel::dotenv {
namespace {

struct ParseCase {
  const char* name;
  std::string_view text;
  // Order counts in the comparison. A repeated key keeps its first place but takes the last value,
  // so A=1, B=2, A=3 must give A=3 before B=2.
  Entries want;
};

// Runs every case and reports each failure by name, so one table covers one rule.
void expectEntries(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    // Lives until the end of the iteration, so both checks below carry the case name when they
    // fail.
    SCOPED_TRACE(c.name);
    base::Result<Entries> got = Parse(c.text);
    // The result is dereferenced next, so a parse error has to stop here. ASSERT returns from this
    // helper and leaves the later rows unchecked, while a mere mismatch in the entries lets the
    // loop go on.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// The first '=' or ':' splits a statement, and further ones belong to the value. The word export
// is stripped once and only when a blank follows. In "export export A=1" the first one goes and
// "export A" remains as a key, since a key may hold inner blanks; "export=1" defines a key named
// export.
TEST(DotenvParse, StatementsCommentsAndSeparators) {
  expectEntries({
      {"empty text", "", {}},
      {"only whitespace and comments", " \n\t\n# A=1\n   # B=2\n\n", {}},
      {"comment between keys", "A=1\n# B=2\nC=3\n", {{"A", "1"}, {"C", "3"}}},
      {"indented statements", "  A=1\n\t\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"colon separator", "A: 1\nB :2\n", {{"A", "1"}, {"B", "2"}}},
      {"first separator wins", "A=b=c\nB=b:c\nC:c=d\n", {{"A", "b=c"}, {"B", "b:c"}, {"C", "c=d"}}},
      {"key characters and inner blanks", "a.B_9 x = v", {{"a.B_9 x", "v"}}},
      {"trailing blanks of the key", "A \t\v\f=1", {{"A", "1"}}},
      {"export prefix", "export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"export prefix with many blanks", "export  \t C=3", {{"C", "3"}}},
      {"export without blank is a key", "export=1\nexportA=2", {{"export", "1"}, {"exportA", "2"}}},
      {"only one export prefix", "export export A=1", {{"export A", "1"}}},
      {"later duplicate wins, first position kept", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
      {"separator at end of line gives empty", "A=\nB=2", {{"A", ""}, {"B", "2"}}},
      {"blanks after separator then newline", "A= \t\nB=2", {{"A", ""}, {"B", "2"}}},
      {"separator at end of text", "A=", {{"A", ""}}},
  });
}

// A CRLF pair counts as one newline, even inside quotes, where "x\r\ny" becomes "x\ny". A lone CR
// ends an unquoted value but is kept as it is inside quotes. U+00A0 and U+0085 are trimmed like
// blanks, although each takes two bytes in UTF-8, and other non-ASCII text such as U+00E9 must
// survive the trimming.
TEST(DotenvParse, LineEndingsAndBlanks) {
  expectEntries({
      {"CRLF lines", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"CRLF inside a quoted value", "A=\"x\r\ny\"\r\n", {{"A", "x\ny"}}},
      {"CRLF inside a single-quoted value", "A='x\r\ny'", {{"A", "x\ny"}}},
      {"lone CR ends an unquoted value", "A=1\rB=2", {{"A", "1"}, {"B", "2"}}},
      {"lone CR kept inside quotes", "A=\"x\ry\"", {{"A", "x\ry"}}},
      {"U+00A0 around key and value", "\u00a0A\u00a0=\u00a0v w\u00a0\n", {{"A", "v w"}}},
      {"U+0085 around key and value", "\u0085A\u0085:\u0085v\u0085", {{"A", "v"}}},
      {"U+00A0 after export", "export\u00a0A=1", {{"A", "1"}}},
      {"other non-ASCII is not a blank", "A=\u00e9x\u00e9", {{"A", "\u00e9x\u00e9"}}},
  });
}

// An inline comment starts at the last hash that has a blank before it. "a # b # c" is therefore
// cut at the second hash and gives "a # b", while in "a #b#c" the last hash is glued, so the cut
// falls at the first one and gives "a". Blanks right after the separator do not count for this,
// which is why "KEY= #x" yields "#x".
TEST(DotenvParse, UnquotedValuesAndInlineComments) {
  expectEntries({
      {"comment after a blank", "PORT=8081 # comment\n", {{"PORT", "8081"}}},
      {"glued hash is part of the value", "PORT=8081#api\n", {{"PORT", "8081#api"}}},
      {"hash at the start of the value", "KEY= #x\n", {{"KEY", "#x"}}},
      {"last hash after a blank starts the comment", "A=a # b # c", {{"A", "a # b"}}},
      {"glued hash after the comment", "A=a #b#c", {{"A", "a"}}},
      {"tab before hash", "A=a\t#c", {{"A", "a"}}},
      {"U+00A0 before hash", "A=a\u00a0#c", {{"A", "a"}}},
      {"U+0085 before hash", "A=a\u0085#c", {{"A", "a"}}},
      {"trimmed, inner blanks kept", "A=  x  y \t", {{"A", "x  y"}}},
      {"quotes inside the value are literal", "A=x\"y'z", {{"A", "x\"y'z"}}},
      {"backslashes are literal", "A=a\\b\\n", {{"A", "a\\b\\n"}}},
  });
}

// In double quotes \n and \r become control characters, and before the other characters tried here
// the backslash is just dropped, so \t yields a plain t. In single quotes a backslash stays in the
// value, even where it keeps the next quote from closing it. After the closing quote the same line
// may go on with a comment or another statement.
TEST(DotenvParse, QuotedValues) {
  expectEntries({
      {"empty quotes", "A=\"\"\nB=''", {{"A", ""}, {"B", ""}}},
      {"blanks inside quotes kept", "A=\"  x  \"\nB='  y  '", {{"A", "  x  "}, {"B", "  y  "}}},
      {"hash inside quotes", "A=\"x #y\"", {{"A", "x #y"}}},
      {"single quotes are literal", "A='a\\nb \\$X $X'", {{"A", "a\\nb \\$X $X"}}},
      {"escaped single quote keeps its backslash", "A='it\\'s'", {{"A", "it\\'s"}}},
      {"double-quote escapes", "A=\"a\\nb\\rc\\td\\\"e\\\\f\\'g\"", {{"A", "a\nb\rctd\"e\\f'g"}}},
      {"quoted values span lines",
       "A=\"line 1\nline 2\"\nB='x\ny'",
       {{"A", "line 1\nline 2"}, {"B", "x\ny"}}},
      {"comment after the closing quote",
       "A=\"x\" # note\nB='y'\t# note",
       {{"A", "x"}, {"B", "y"}}},
      {"rest of the line starts the next statement",
       "A=\"x\" B='y' C=z",
       {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
      {"the other quote inside",
       "A=\"it's\"\nB='say \"hi\"'",
       {{"A", "it's"}, {"B", "say \"hi\""}}},
  });
}

// A name is made of upper-case letters, digits and underscores, so $Ab is $A followed by b. The
// opening parenthesis and the braces around a name are optional and need not match, but a closing
// parenthesis stays: $(A) gives "1)". References see the values set so far, so A=x followed by
// A=$A$A gives xx. Of two backslashes before a dollar, the second escapes it and the first stays,
// which leaves \$A.
TEST(DotenvParse, Expansion) {
  expectEntries({
      {"reference before its key is empty", "B=$A/x\nA=1\n", {{"B", "/x"}, {"A", "1"}}},
      {"reference after its key", "A=1\nB=$A/x\n", {{"A", "1"}, {"B", "1/x"}}},
      {"braces", "A=1\nB=${A}x", {{"A", "1"}, {"B", "1x"}}},
      {"parentheses keep the closing one", "A=1\nB=$(A)", {{"A", "1"}, {"B", "1)"}}},
      {"parentheses and braces", "A=1\nB=$({A})", {{"A", "1"}, {"B", "1)"}}},
      {"a second dollar starts a new reference", "A=1\nB=$(${A})", {{"A", "1"}, {"B", "$(1)"}}},
      {"unclosed brace", "A=1\nB=${A-x", {{"A", "1"}, {"B", "1-x"}}},
      {"closing brace without opening", "A=1\nB=$A}x", {{"A", "1"}, {"B", "1x"}}},
      {"adjacent references", "A=1\nB=$A$A${A}", {{"A", "1"}, {"B", "111"}}},
      {"name of digits and underscore", "_1=x\nB=$_1", {{"_1", "x"}, {"B", "x"}}},
      {"name ends at a lower-case letter", "A=1\nB=$Ab", {{"A", "1"}, {"B", "1b"}}},
      {"undefined name is empty", "B=<$NOPE>", {{"B", "<>"}}},
      {"lone dollar stays", "A=$\nB=a$ b$", {{"A", "$"}, {"B", "a$ b$"}}},
      {"lower-case name stays", "A=$lower ${lower}", {{"A", "$lower ${lower}"}}},
      {"dollar before punctuation stays", "A=$-x $(x", {{"A", "$-x $(x"}}},
      {"escaped reference is literal", "A=1\nB=\\$A \\${A}", {{"A", "1"}, {"B", "$A ${A}"}}},
      {"escaped lone dollar", "B=\\$", {{"B", "$"}}},
      {"backslash not before a dollar stays", "A=1\nB=\\x$A", {{"A", "1"}, {"B", "\\x1"}}},
      {"double backslash then reference", "A=1\nB=\\\\$A", {{"A", "1"}, {"B", "\\$A"}}},
      {"in double quotes", "A=1\nB=\"$A ${A} $(A) \\$A\"", {{"A", "1"}, {"B", "1 1 1) $A"}}},
      {"not in single quotes", "A=1\nB='$A'", {{"A", "1"}, {"B", "$A"}}},
      {"value at the time of the reference", "A=x\nA=$A$A\nB=$A", {{"A", "xx"}, {"B", "xx"}}},
      {"own key not yet defined", "A=<$A>", {{"A", "<>"}}},
      {"expanded text is not expanded again",
       "A=\\$B\nB=1\nC=$A",
       {{"A", "$B"}, {"B", "1"}, {"C", "$B"}}},
      {"keys with lower case cannot be referenced", "a=1\nB=$a", {{"a", "1"}, {"B", "$a"}}},
  });
}

// A bad key reports the offending character and the rest of the text from the start of the key,
// both escaped. Blanks and a leading export are skipped first, so "export  B-1=2" is reported near
// "B-1=2". Running out of text counts as meeting a newline, which is why a final "FOO" names "\n".
// An unterminated value is shown unescaped, from its opening quote to the end of that line.
TEST(DotenvParse, Errors) {
  struct ErrorCase {
    const char* name;
    std::string_view text;
    std::string_view want;
  };
  const ErrorCase cases[] = {
      {"line without separator", "FOO\nBAR=1\n",
       R"(unexpected character "\n" in variable name near "FOO\nBAR=1\n")"},
      {"last line without separator", "A=1\nFOO",
       R"(unexpected character "\n" in variable name near "FOO")"},
      {"CRLF line without separator", "FOO\r\nA=1",
       R"(unexpected character "\n" in variable name near "FOO\nA=1")"},
      {"dash in key", "FOO-BAR=1", R"(unexpected character "-" in variable name near "FOO-BAR=1")"},
      {"near text starts after export", "A=1\nexport  B-1=2",
       R"(unexpected character "-" in variable name near "B-1=2")"},
      {"newline after export", "export \nA=1",
       R"(unexpected character "\n" in variable name near "\nA=1")"},
      {"hash inside a key", "A #=1", R"(unexpected character "#" in variable name near "A #=1")"},
      {"quote in key", "A\"=1", R"(unexpected character "\"" in variable name near "A\"=1")"},
      {"non-ASCII letter is one character", "K\u00c9Y=1",
       "unexpected character \"\u00c9\" in variable name near \"K\u00c9Y=1\""},
      {"four-byte character", "K\U0001F600=1",
       "unexpected character \"\U0001F600\" in variable name near \"K\U0001F600=1\""},
      {"invalid UTF-8 byte", "K\xff=1",
       R"(unexpected character "\xff" in variable name near "K\xff=1")"},
      {"overlong sequence names its first byte", "K\xc0\x80=1",
       R"(unexpected character "\xc0" in variable name near "K\xc0\x80=1")"},
      {"control byte", "K\x01=\t1",
       R"(unexpected character "\x01" in variable name near "K\x01=\t1")"},
      {"blank in near text is escaped", "A\u00a0B C",
       R"(unexpected character "\n" in variable name near "A\u00a0B C")"},
      {"text after a closing quote", "A=\"x\" junk\nB=1",
       R"(unexpected character "\n" in variable name near "junk\nB=1")"},
      {"second quoted value on the line", "A=\"x\" \"y\"",
       R"(unexpected character "\"" in variable name near "\"y\"")"},
      {"export then blanks to the end", "A=1\nexport \t\u00a0", "zero length string"},
      {"empty key", "=1", "zero length string"},
      {"empty key after export", "export :1", "zero length string"},
      {"unterminated double quote", "A=1\nB=\"abc\nC=2\n", "unterminated quoted value \"abc"},
      {"unterminated single quote", "B='abc", "unterminated quoted value 'abc"},
      {"escaped closing quote", "B=\"abc\\\" # x\nC=1", "unterminated quoted value \"abc\\\" # x"},
      {"escaped single quote", "B='abc\\'", "unterminated quoted value 'abc\\'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Entries> got = Parse(c.text);
    // error() is read below, so a text that parses after all must end the test here.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// Each "A=$A$A" doubles A, so a few hundred bytes would otherwise ask for terabytes.
TEST(DotenvParse, ExpansionIsBounded) {
  // The value has 2 bytes, then 4, 8 and so on, so n doublings substitute 2^(n+2) - 4 bytes in
  // total. After 18 of them that is 1048572, still within the limit, and the 19th passes it. The
  // 40 lines leave ample room beyond that.
  std::string doubling = "A=xx\n";
  for (int i = 0; i < 40; ++i)
    doubling += "A=$A$A\n";
  base::Result<Entries> got = Parse(doubling);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), R"(variable expansion of "A" exceeds 1048576 bytes)");

  // The bound counts substituted bytes over the whole text: 1024 references to a 1 KiB value
  // reach it exactly, one more reference passes it.
  std::string atLimit = "K=" + std::string(1024, 'k') + "\n";
  // The 1024 literal bytes of K itself must not count. If they did, the total would pass 1048576
  // before the last of these references.
  for (int i = 0; i < 1024; ++i)
    atLimit += "R" + std::to_string(i) + "=$K\n";
  got = Parse(atLimit);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // K itself plus the 1024 keys that refer to it.
  EXPECT_EQ(got->size(), 1025u);
  // The extra parentheses keep the macro from splitting its argument at the comma in the pair's
  // template arguments.
  EXPECT_EQ(got->back(), (std::pair<std::string, std::string>("R1023", std::string(1024, 'k'))));

  got = Parse(atLimit + "LAST=${K}");
  ASSERT_FALSE(got.ok());
  // The message names the key being assigned, not the K it refers to.
  EXPECT_EQ(got.error().Message(), R"(variable expansion of "LAST" exceeds 1048576 bytes)");
}

}  // namespace
}  // namespace quorrel::dotenv

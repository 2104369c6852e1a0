/*
 * Checks printf-style and print-style formatting of mixed arguments against exact strings. The
 * verbs form a parameterized suite in which each row holds the finished text and the wanted one,
 * so the test body is a single comparison. The print forms, which differ in where they put blanks,
 * have small tests of their own.
 */
#include "platform/format/format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorrel::format {
namespace {

// The Sprintf calls sit in the table itself, so got is computed while the parameters are built and
// not in the test body.
struct PrintfCase {
  std::string name;
  std::string got;
  std::string want;
  // GoogleTest finds this overload when it prints a parameter. Without it a struct like this would
  // be shown as raw bytes.
  friend void PrintTo(const PrintfCase& c, std::ostream* os) { *os << c.name; }
};

class PrintfTest : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfTest, Formats) {
  EXPECT_EQ(GetParam().got, GetParam().want);
}

// Stands at namespace scope because both the parameter table and the print test use it.
const base::Error kBoom = base::Error::New("boom");

// Widths and precisions count code points, not bytes: "é🌍" is two of them in six bytes, so width 4
// adds two blanks. Zero padding goes between sign and digits, turning -42 at width 5 into -0042. A
// mistake in a call shows up inside the text, as in %!d(string=x) for a wrong type, and leaves the
// rest of the output intact. Row names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Verbs, PrintfTest,
    ::testing::Values(
        PrintfCase{"text", Sprintf("a %s b", "x"), "a x b"},
        PrintfCase{"textPaddedRight", Sprintf("[%-6s]", "dev"), "[dev   ]"},
        PrintfCase{"textPaddedLeft", Sprintf("[%6s]", "dev"), "[   dev]"},
        PrintfCase{"widthCountsCodePoints", Sprintf("[%-4s]", "é🌍"), "[é🌍  ]"},
        PrintfCase{"longerThanWidthNotCut", Sprintf("[%-3s]", "abcdef"), "[abcdef]"},
        PrintfCase{"precisionCutsCodePoints", Sprintf("%.2s", "héllo"), "hé"},
        PrintfCase{"errorAsText", Sprintf("%v / %s", kBoom, kBoom), "boom / boom"},
        PrintfCase{"decimal", Sprintf("%d %d %v", 42, -7, std::int64_t{-9}), "42 -7 -9"},
        PrintfCase{"int64Min", Sprintf("%d", std::numeric_limits<std::int64_t>::min()),
                   "-9223372036854775808"},
        PrintfCase{"uint64Max", Sprintf("%d", std::numeric_limits<std::uint64_t>::max()),
                   "18446744073709551615"},
        PrintfCase{"signFlags", Sprintf("%+d|% d", 5, 5), "+5| 5"},
        PrintfCase{"zeroPadAfterSign", Sprintf("%05d", -42), "-0042"},
        PrintfCase{"bases", Sprintf("%x %X %#x %o %#o %b", 255, 255, 255, 8, 8, 5),
                   "ff FF 0xff 10 010 101"},
        PrintfCase{"integerPrecision", Sprintf("%.3d", 7), "007"},
        PrintfCase{"hexOfText", Sprintf("%x", "Az"), "417a"},
        PrintfCase{"character", Sprintf("%c%c", 'a', 0x1F600), "a😀"},
        PrintfCase{"bool", Sprintf("%t %v", true, false), "true false"},
        PrintfCase{"shortestFloat", Sprintf("%v %v %v", 1.5, 100000.0, 0.1), "1.5 100000 0.1"},
        PrintfCase{"floatExponent", Sprintf("%v %v", 1e21, 1e-5), "1e+21 1e-05"},
        PrintfCase{"fixedFloat", Sprintf("%.2f|%8.3f|%f", 3.14159, 3.14159, 2.0),
                   "3.14|   3.142|2.000000"},
        PrintfCase{"zeroPaddedFloat", Sprintf("%08.2f", -3.5), "-0003.50"},
        PrintfCase{"scientific", Sprintf("%.3e", 12345.678), "1.235e+04"},
        PrintfCase{"notFinite",
                   Sprintf("%v %f %v", std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()),
                   "NaN +Inf -Inf"},
        PrintfCase{"percent", Sprintf("100%%"), "100%"},
        PrintfCase{"wrongType", Sprintf("%d|%s|%t", "x", 5, 1),
                   "%!d(string=x)|%!s(int=5)|%!t(int=1)"},
        PrintfCase{"unknownVerb", Sprintf("%z", 5), "%!z(int=5)"},
        PrintfCase{"missing", Sprintf("%s and %d", "a"), "a and %!d(MISSING)"},
        PrintfCase{"extra", Sprintf("%s", "a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
        PrintfCase{"noVerb", Sprintf("abc%-"), "abc%!(NOVERB)"},
        PrintfCase{"hugeWidthIsCapped", std::to_string(Sprintf("%99999999999d", 1).size()),
                   "1000"}),
    [](const auto& info) { return info.param.name; });

// A blank goes between two neighbours when neither is text. For "a", 1, 2, "b" that holds just
// between 1 and 2, giving "a1 2b". Errors count as non-text although they print as words, so two
// of them are separated, while a char counts as text.
TEST(PrintTest, SpaceOnlyBetweenTwoNonTexts) {
  const base::Error other = base::Error::New("bang");
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprint("a", "b"), "ab"},
      {Sprint(1, 2), "1 2"},
      {Sprint("a", 1, 2, "b"), "a1 2b"},
      {Sprint(kBoom, other), "boom bang"},
      {Sprint("x", kBoom), "xboom"},
      {Sprint(true, 1.5), "true 1.5"},
      {Sprint('c', 1), "c1"},
      {Sprint(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

// Here the two neighbouring texts get a blank as well, which Sprint would leave out. The wanted
// string also shows that no newline is added at the end.
TEST(PrintTest, LineFormSeparatesEveryArgument) {
  const std::array<Arg, 3> args{Arg("a"), Arg("b"), Arg(3)};
  std::string out;
  AppendPrintln(out, args);
  EXPECT_EQ(out, "a b 3");
}

}  // namespace
}  // namespace quorrel::format

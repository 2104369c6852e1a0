/*
 * Turns a nanosecond count into text by picking the unit from the magnitude and splitting the
 * value with integer division into a whole part and a remainder. The remainder goes to the
 * fraction helper with a width equal to the unit's decimal places, so no floating-point rounding
 * takes part. Text is only appended, and what the caller's string already holds stays.
 */
#include "platform/timeutil/duration_text.hpp"

namespace quorrel::timeutil {

namespace {

void appendUnsigned(std::string& out, std::uint64_t value) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615. They come out lowest first
  // and are pushed in reverse.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    out.push_back(digits[--n]);
}

// Appends "." and `fraction` as `width` digits with trailing zeros dropped, or nothing when
// the fraction is zero.
void appendFraction(std::string& out, std::uint64_t fraction, int width) {
  if (fraction == 0) return;
  char digits[9];
  // Filling from the right keeps leading zeros: fraction 50 with width 3 becomes "050" and ends up
  // as ".05".
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  int used = width;
  while (used > 0 && digits[used - 1] == '0')
    --used;
  out.push_back('.');
  out.append(digits, static_cast<std::size_t>(used));
}

}  // namespace

void AppendDuration(std::string& out, std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  if (ns == 0) {
    out.append("0s");
    return;
  }
  // The magnitude as unsigned, so that the most negative value does not overflow.
  std::uint64_t u =
      ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (ns < 0) out.push_back('-');
  if (u < 1000) {
    appendUnsigned(out, u);
    out.append("ns");
  } else if (u < 1000000) {
    appendUnsigned(out, u / 1000);
    appendFraction(out, u % 1000, 3);
    out.append("\xC2\xB5s");
  } else if (u < 1000000000) {
    appendUnsigned(out, u / 1000000);
    appendFraction(out, u % 1000000, 6);
    out.append("ms");
  } else {
    std::uint64_t seconds = u / 1000000000;
    std::uint64_t hours = seconds / 3600;
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds.
    std::uint64_t minutes = seconds / 60 % 60;
    if (hours != 0) {
      appendUnsigned(out, hours);
      out.push_back('h');
    }
    if (hours != 0 || minutes != 0) {
      appendUnsigned(out, minutes);
      out.push_back('m');
    }
    appendUnsigned(out, seconds % 60);
    appendFraction(out, u % 1000000000, 9);
    out.push_back('s');
  }
}

}  // namespace quorrel::timeutil

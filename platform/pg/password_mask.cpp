/*
 * Replaces passwords with "***" in two ways. One works by position: it finds the byte spans of the
 * passwords in a URI and rewrites that same string. The other works by value: it collects the
 * passwords of a connection string, in URI and keyword form, raw and decoded, and replaces them
 * wherever they occur in another text. Both share the span search, whose offsets count from the
 * start of the whole string.
 */
#include "platform/pg/password_mask.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorrel::pg {
namespace {

struct Span {
  std::size_t begin;
  std::size_t size;
};

// The spans of the values of "password" parameters in `query`, which starts at `offset`.
void QueryPasswordSpans(std::string_view query, std::size_t offset, std::vector<Span>& out) {
  std::size_t at = 0;
  // The last parameter has no "&", so amp becomes the size and the next `at` lies one past it,
  // ending the loop. In "a=1&password=xy" at offset 20 the value's span begins at 20 + 4 + 9 = 33
  // with size 2.
  while (at <= query.size()) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string_view parameter = query.substr(at, amp - at);
    constexpr std::string_view kKey = "password=";
    if (parameter.substr(0, kKey.size()) == kKey) {
      out.push_back({offset + at + kKey.size(), parameter.size() - kKey.size()});
    }
    at = amp + 1;
  }
}

// The URI rule of the header, over the text after the scheme's "://" (at `offset` in the whole).
std::vector<Span> UriPasswordSpans(std::string_view rest, std::size_t offset) {
  std::vector<Span> spans;
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // The last "@" counts, so a password may hold one: in "u:p@q@h/db" it is at 5 and the colon at
  // 1, giving the 3 characters "p@q".
  const std::size_t at = authority.rfind('@');
  std::size_t tail = 0;
  if (at != std::string_view::npos) {
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) spans.push_back({offset + colon + 1, at - colon - 1});
    // The query is searched for from here on, so a "?" inside the password does not start it. This
    // also keeps the spans in ascending order without overlap, as MaskUriPasswords needs.
    tail = at;
  }
  const std::size_t query = rest.find('?', tail);
  if (query != std::string_view::npos) {
    QueryPasswordSpans(rest.substr(query + 1), offset + query + 1, spans);
  }
  return spans;
}

// libpq's reading of the user information: it ends at the first "@" before any "/".
void LibpqUserInfoPassword(std::string_view rest, std::vector<std::string>& out) {
  // For "u:p@q@h" this yields "p", where UriPasswordSpans yields "p@q"; MaskPasswordsIn looks for
  // both.
  const std::size_t end = rest.find_first_of("@/");
  if (end == std::string_view::npos || rest[end] != '@') return;
  const std::size_t colon = rest.substr(0, end).find(':');
  if (colon != std::string_view::npos) out.emplace_back(rest.substr(colon + 1, end - colon - 1));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after the "%", otherwise the character is copied as it stands. "%40"
    // becomes 4 * 16 + 0 = 64, which is "@".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The values of "password" keywords, as written and with libpq's escapes undone.
void KeywordPasswords(std::string_view text, std::vector<std::string>& out) {
  constexpr std::string_view kKey = "password";
  for (std::size_t at = text.find(kKey); at != std::string_view::npos;
       at = text.find(kKey, at + 1)) {
    if (at > 0 && !IsSpace(text[at - 1])) continue;
    std::size_t i = at + kKey.size();
    while (i < text.size() && IsSpace(text[i]))
      ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i]))
      ++i;
    const bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) ++i;
    const std::size_t begin = i;
    std::string value;
    while (i < text.size()) {
      const char c = text[i];
      if (quoted ? c == '\'' : IsSpace(c)) break;
      // The character after a backslash is taken literally, so an escaped quote or space does not
      // end the value. A backslash at the very end stands for itself.
      if (c == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
      ++i;
    }
    out.emplace_back(text.substr(begin, i - begin));
    out.push_back(std::move(value));
  }
}

}  // namespace

std::string MaskUriPasswords(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string masked;
  std::size_t copied = 0;
  for (const Span& span : UriPasswordSpans(url.substr(scheme + 3), scheme + 3)) {
    masked += url.substr(copied, span.begin - copied);
    masked += "***";
    copied = span.begin + span.size;
  }
  masked += url.substr(copied);
  return masked;
}

std::string MaskPasswordsIn(std::string_view text, std::string_view connectionString) {
  std::vector<std::string> secrets;
  const std::size_t scheme = connectionString.find("://");
  if (scheme != std::string_view::npos) {
    const std::string_view rest = connectionString.substr(scheme + 3);
    for (const Span& span : UriPasswordSpans(rest, scheme + 3))
      secrets.emplace_back(connectionString.substr(span.begin, span.size));
    LibpqUserInfoPassword(rest, secrets);
    // Fixed before the loop, which appends to the list it reads.
    const std::size_t written = secrets.size();
    for (std::size_t i = 0; i < written; ++i)
      secrets.push_back(PercentDecoded(secrets[i]));
  }
  KeywordPasswords(connectionString, secrets);
  // Longest first, so that a password containing another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty string is found at every position, so replacing it would never end.
    if (secret.empty()) continue;
    // Resumes after the inserted mask, so the search ends even for a password made of asterisks.
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

}  // namespace quorrel::pg

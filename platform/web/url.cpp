/*
 * Takes apart the target of an HTTP request, and writes paths and text back out in escaped form.
 * Splitting comes before decoding: the target is cut at "?" and a query pair at "=" while both are
 * still encoded, so an escaped delimiter ends up as data. One function does the decoding and
 * reports a malformed escape by returning false. Cleaning a path and looking for ".." are purely
 * textual steps that decode nothing themselves.
 */
#include "platform/web/url.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace quorrel::web {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "/" is in the set so that separators survive. "%", "?" and "#" are not, so they come out escaped
// and the result reads back as the same path.
bool isPathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

// `in` must not be a view of `out`, which is cleared first. After a failure `out` holds the part
// decoded so far. The input is decoded once only: "%2541" gives "%41".
bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the input: in "a%4" the "%" is at 1, and 1 + 2 reaches the
      // size of 3.
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

bool ParseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  rawQuery.clear();
  if (target == "*") {
    path.assign(1, '*');
    return true;
  }
  if (target.empty()) return false;
  if (target[0] != '/') {
    // Absolute form: scheme "://" authority, then the path.
    std::size_t i = 0;
    while (i < target.size() && isSchemeChar(target[i], i == 0))
      ++i;
    if (i == 0 || target.substr(i, 3) != "://") return false;
    target.remove_prefix(i + 3);
    std::size_t end = target.find_first_of("/?");
    if (end == std::string_view::npos) {
      path.clear();
      return true;
    }
    target.remove_prefix(end);
  }
  std::size_t question = target.find('?');
  if (question != std::string_view::npos) {
    rawQuery.assign(target.substr(question + 1));
    target = target.substr(0, question);
  }
  return PercentDecode(target, path, false);
}

// Cuts at the first "=" only, so "a=b=c" has the value "b=c", and a pair without "=" has an empty
// value. When it returns false, `key` and `value` may already have been overwritten.
bool DecodeQueryPair(std::string_view pair, std::string& key, std::string& value) {
  if (pair.find(';') != std::string_view::npos) return false;
  std::size_t eq = pair.find('=');
  std::string_view rawKey = pair.substr(0, eq);
  std::string_view rawValue =
      eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  return PercentDecode(rawKey, key, true) && PercentDecode(rawValue, value, true);
}

// Keeps a stack of elements that ".." pops. "/a/../../b" becomes "/b", as a rooted path drops the
// extra "..", while "a/../../b" becomes "../b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> elements;
  // Grows only while no element is left to pop, so these ".." all belong in front of the remaining
  // elements.
  std::size_t leadingDotDots = 0;  // only for relative paths
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(i, slash - i);
    i = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty()) {
        elements.pop_back();
      } else if (!rooted) {
        ++leadingDotDots;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < leadingDotDots; ++k) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append("..");
  }
  for (std::string_view element : elements) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

bool ContainsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  // Runs one step past the last character so that the final element, which no separator ends, is
  // compared too. "a/..b" does not match, since the whole element must be "..".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  for (char c : path) {
    // As unsigned, bytes from 0x80 up are 128 to 255 and not negative where char is signed, so
    // each gives a two-digit escape.
    auto u = static_cast<unsigned char>(c);
    if (isPathSafe(u)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      text::AppendHex(out, u, 2, text::HexLetters::Upper);
    }
  }
}

// One pass over the input, so the "&" of a reference just written is not escaped again. With both
// quote characters replaced, the result also fits inside a quoted attribute value.
void AppendHTMLEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace quorrel::web

#include "platform/pg/password_mask.hpp"

#include <libpq-fe.h>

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
void queryPasswordSpans(std::string_view query, std::size_t offset, std::vector<Span>& out) {
  std::size_t at = 0;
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

// Where libpq ends the user information: the first "@" before any "/"; npos without one.
std::size_t libpqUserInfoEnd(std::string_view rest) {
  const std::size_t end = rest.find_first_of("@/");
  return end != std::string_view::npos && rest[end] == '@' ? end : std::string_view::npos;
}

bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `hosts` reads as libpq's list of host[:port] entries.
bool isHostList(std::string_view hosts) {
  for (;;) {
    const std::size_t comma = hosts.find(',');
    std::string_view entry = hosts.substr(0, comma);
    if (!entry.empty() && entry.front() == '[') {
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) return false;
      entry.remove_prefix(close + 1);
      if (!entry.empty() && entry.front() != ':') return false;
    }
    const std::size_t colon = entry.find(':');
    if (colon != std::string_view::npos && !isDigits(entry.substr(colon + 1))) return false;
    if (entry.substr(0, colon).find_first_of("@[]") != std::string_view::npos) return false;
    if (comma == std::string_view::npos) return true;
    hosts.remove_prefix(comma + 1);
  }
}

// Whether `query` is "key=value" pairs joined by "&", each key one libpq knows.
bool isKnownQuery(std::string_view query) {
  // Parsing nothing lists every keyword, without looking at the environment.
  PQconninfoOption* defaults = PQconninfoParse("", nullptr);
  if (defaults == nullptr) return false;
  bool known = true;
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    const std::size_t equals = parameter.find('=');
    bool found = false;
    if (equals != std::string_view::npos) {
      for (PQconninfoOption* o = defaults; o->keyword != nullptr && !found; ++o)
        found = parameter.substr(0, equals) == o->keyword;
    }
    if (!found) {
      known = false;
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  PQconninfoFree(defaults);
  return known;
}

// How the text after "://" is read: where its user information ends (npos: it has none), and
// whether that is ambiguous. Any "@" but the one that ends the user information must lie in
// a query libpq reads without doubt (after a plain host list, with known keys only); otherwise
// the user information is taken to run to the last "@", since whatever lies before that may
// be a password with its "/", "?" or "@" unencoded, and libpq would read parts of it as the
// host, port or database.
struct UriReading {
  std::size_t userInfoEnd;
  bool ambiguous;
};

UriReading readUri(std::string_view rest) {
  const std::size_t last = rest.rfind('@');
  if (last == std::string_view::npos) return {last, false};
  const std::size_t at = libpqUserInfoEnd(rest);
  if (at == last) return {at, false};
  const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
  const std::size_t query = rest.find('?', hostStart);
  if (query != std::string_view::npos && query < last &&
      rest.substr(hostStart, query - hostStart).find('@') == std::string_view::npos) {
    const std::string_view beforeQuery = rest.substr(hostStart, query - hostStart);
    if (isHostList(beforeQuery.substr(0, beforeQuery.find('/'))) &&
        isKnownQuery(rest.substr(query + 1)))
      return {at, false};
  }
  return {last, true};
}

// The password spans of a URI, over the text after the scheme's "://" (at `offset` in the
// whole): the user information's password, or all of an ambiguous user information, and the
// values of "password" query parameters.
std::vector<Span> uriPasswordSpans(std::string_view rest, std::size_t offset) {
  std::vector<Span> spans;
  const UriReading reading = readUri(rest);
  std::size_t tail = 0;
  if (reading.ambiguous) {
    spans.push_back({offset, reading.userInfoEnd});
    // A "password" parameter may hold the last "@" itself.
    const std::size_t query = rest.find('?');
    if (query != std::string_view::npos) {
      queryPasswordSpans(rest.substr(query + 1), offset + query + 1, spans);
    }
    tail = reading.userInfoEnd;
  } else if (reading.userInfoEnd != std::string_view::npos) {
    const std::size_t at = reading.userInfoEnd;
    const std::size_t colon = rest.substr(0, at).find(':');
    if (colon != std::string_view::npos) spans.push_back({offset + colon + 1, at - colon - 1});
    tail = at;
  }
  const std::size_t query = rest.find('?', tail);
  if (query != std::string_view::npos) {
    queryPasswordSpans(rest.substr(query + 1), offset + query + 1, spans);
  }
  // In order, overlapping ones merged.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().begin + merged.back().size) {
      Span& last = merged.back();
      last.size = std::max(last.begin + last.size, span.begin + span.size) - last.begin;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// libpq's own reading of the user information's password.
void libpqUserInfoPassword(std::string_view rest, std::vector<std::string>& out) {
  const std::size_t end = libpqUserInfoEnd(rest);
  if (end == std::string_view::npos) return;
  const std::size_t colon = rest.substr(0, end).find(':');
  if (colon != std::string_view::npos) out.emplace_back(rest.substr(colon + 1, end - colon - 1));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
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

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The values of "password" keywords, as written and with libpq's escapes undone.
void keywordPasswords(std::string_view text, std::vector<std::string>& out) {
  constexpr std::string_view kKey = "password";
  for (std::size_t at = text.find(kKey); at != std::string_view::npos;
       at = text.find(kKey, at + 1)) {
    if (at > 0 && !isSpace(text[at - 1])) continue;
    std::size_t i = at + kKey.size();
    while (i < text.size() && isSpace(text[i]))
      ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && isSpace(text[i]))
      ++i;
    const bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) ++i;
    const std::size_t begin = i;
    std::string value;
    while (i < text.size()) {
      const char c = text[i];
      if (quoted ? c == '\'' : isSpace(c)) break;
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
  for (const Span& span : uriPasswordSpans(url.substr(scheme + 3), scheme + 3)) {
    masked += url.substr(copied, span.begin - copied);
    masked += "***";
    copied = span.begin + span.size;
  }
  masked += url.substr(copied);
  return masked;
}

bool IsAmbiguousUri(std::string_view url) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (url.substr(0, scheme.size()) == scheme) return readUri(url.substr(scheme.size())).ambiguous;
  }
  return false;
}

std::string MaskPasswordsIn(std::string_view text, std::string_view connectionString) {
  std::vector<std::string> secrets;
  const std::size_t scheme = connectionString.find("://");
  if (scheme != std::string_view::npos) {
    const std::string_view rest = connectionString.substr(scheme + 3);
    for (const Span& span : uriPasswordSpans(rest, scheme + 3))
      secrets.emplace_back(connectionString.substr(span.begin, span.size));
    // An ambiguous user information is a secret whole, and from its first ":" on as well.
    if (const UriReading reading = readUri(rest); reading.ambiguous) {
      const std::string_view userInfo = rest.substr(0, reading.userInfoEnd);
      const std::size_t colon = userInfo.find(':');
      if (colon != std::string_view::npos) secrets.emplace_back(userInfo.substr(colon + 1));
    }
    libpqUserInfoPassword(rest, secrets);
    const std::size_t written = secrets.size();
    for (std::size_t i = 0; i < written; ++i)
      secrets.push_back(percentDecoded(secrets[i]));
  }
  keywordPasswords(connectionString, secrets);
  // Longest first, so that a password containing another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

}  // namespace quorrel::pg

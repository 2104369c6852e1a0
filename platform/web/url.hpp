#pragma once

#include <string>
#include <string_view>

namespace quorrel::web {

// Splits an HTTP request-target into its percent-decoded path and its raw query (the text after
// the first "?", undecoded). Accepts the origin form ("/a/b?x=1"), the absolute form
// ("http://host/a?x=1") and "*". Returns false for any other form and for a malformed escape.
bool ParseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery);

// Percent-decodes `in` into `out` (replacing its contents). With `plusIsSpace`, "+" decodes to a
// space, as in query strings. Returns false for a "%" not followed by two hex digits.
bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace);

// Calls `visit(key, value)` for each well-formed "key=value" pair of a raw query, both decoded,
// in order. Pairs with a malformed escape or a ";" are skipped. Stops early when `visit`
// returns false.
template <typename Visit>
void ForEachQueryPair(std::string_view rawQuery, Visit&& visit);

// The lexically cleaned form of a slash-separated path: repeated slashes collapsed, "." removed,
// ".." resolved against the previous element (never above the root of a rooted path); "." for
// an empty result.
std::string CleanPath(std::string_view path);

// Whether any element of `path`, split at "/" or "\", is "..".
bool ContainsDotDot(std::string_view path);

// Appends `path` with every byte outside the unreserved and path-safe sets percent-encoded.
void AppendEscapedPath(std::string& out, std::string_view path);

// Appends `text` with & < > " ' replaced by character references.
void AppendHTMLEscaped(std::string& out, std::string_view text);

// Implementation of the template above.
bool DecodeQueryPair(std::string_view pair, std::string& key, std::string& value);

template <typename Visit>
void ForEachQueryPair(std::string_view rawQuery, Visit&& visit) {
  std::string key;
  std::string value;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || !DecodeQueryPair(pair, key, value)) continue;
    if (!visit(std::string_view(key), std::string_view(value))) return;
  }
}

}  // namespace quorrel::web

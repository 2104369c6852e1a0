/*
 * Parses comma-separated header lists and chooses a content coding from one. ParseHeaderList cuts
 * the text at commas and each element at semicolons, and it reports no errors: elements without a
 * token and parameters without "=" are skipped. PreferredCoding parses its value through it, while
 * HeaderListParam searches an item the caller already holds, whose header text must still exist.
 */
#include "platform/web/header_list.hpp"

#include <algorithm>
#include <optional>

#include "platform/text/text.hpp"

namespace quorrel::web {

namespace {

// A quality value: "0" to "1" with at most three decimals. Anything else is not one.
std::optional<double> parseQuality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  if (text.size() == 1) return one ? 1.0 : 0.0;
  // Five characters are one digit, the point and three decimals.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  double value = one ? 1.0 : 0.0;
  double scale = 0.1;
  for (char c : text.substr(2)) {
    // After a leading 1 only zeros may follow, so "1.000" is accepted, "1.001" is refused and no
    // result exceeds 1.
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    // For "0.25" this adds 2 * 0.1 and then 5 * 0.01.
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// The length check keeps a lone quote character from counting as both the opening and the closing
// one. Backslashes inside the quotes stay as they are.
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::vector<HeaderListItem> ParseHeaderList(std::string_view header) {
  std::vector<HeaderListItem> items;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);

    HeaderListItem item;
    const std::size_t semicolon = element.find(';');
    item.token = text::TrimSpacesAndTabs(element.substr(0, semicolon));
    // The header view has already moved past this element, so skipping it cannot stall the loop:
    // "gzip,,br" gives two items.
    if (item.token.empty()) continue;
    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = text::TrimSpacesAndTabs(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const std::size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = text::TrimSpacesAndTabs(param.substr(0, equals));
      const std::string_view value = unquote(text::TrimSpacesAndTabs(param.substr(equals + 1)));
      if (text::EqualsIgnoreCase(name, "q")) {
        // When q is repeated, the last one counts.
        item.quality = parseQuality(value).value_or(0);
      } else {
        item.params.emplace_back(name, value);
      }
    }
    items.push_back(item);
  }
  return items;
}

std::string_view HeaderListParam(const HeaderListItem& item, std::string_view name) {
  for (const auto& [key, value] : item.params) {
    if (text::EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::size_t PreferredCoding(std::string_view acceptEncoding,
                            const std::vector<std::string_view>& codings) {
  const std::vector<HeaderListItem> items = ParseHeaderList(acceptEncoding);
  std::optional<double> any;
  for (const HeaderListItem& item : items) {
    if (item.token == "*") any = std::max(any.value_or(0), item.quality);
  }
  std::size_t best = codings.size();
  double bestQuality = 0;
  std::size_t index = 0;
  for (std::string_view coding : codings) {
    // Unset means the coding was not named, which differs from a named quality of zero: in
    // "gzip;q=0, *" gzip stays at 0 while other codings take 1 from the "*".
    std::optional<double> quality;
    for (const HeaderListItem& item : items) {
      if (text::EqualsIgnoreCase(item.token, coding))
        quality = std::max(quality.value_or(0), item.quality);
    }
    const double q = quality.value_or(any.value_or(0));
    // The strict comparison against a start of 0 rules out codings with quality zero and keeps the
    // earlier one on a tie. For "gzip;q=0.5, *;q=0.8" and the codings gzip and br, br wins with
    // 0.8.
    if (q > bestQuality) {
      best = index;
      bestQuality = q;
    }
    ++index;
  }
  return best;
}

}  // namespace quorrel::web

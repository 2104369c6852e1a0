#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::web {

// One element of a comma-separated header list such as Accept or Accept-Encoding:
// "token; name=value; q=0.5". The views point into the header's text.
struct HeaderListItem {
  std::string_view token;
  std::vector<std::pair<std::string_view, std::string_view>> params;  // q left out, unquoted
  double quality = 1;  // a malformed quality counts as zero
};

// The elements of `header` in order; empty elements are skipped.
std::vector<HeaderListItem> ParseHeaderList(std::string_view header);

// The value of the item's parameter `name` (compared without case); empty when absent.
std::string_view HeaderListParam(const HeaderListItem& item, std::string_view name);

// Of `codings`, the index of the one that an Accept-Encoding value accepts with the highest
// quality, the earlier one on a tie; a coding not named takes the quality of "*". Codings are
// compared without case. `codings.size()` when none is accepted.
std::size_t PreferredCoding(std::string_view acceptEncoding,
                            const std::vector<std::string_view>& codings);

}  // namespace quorrel::web

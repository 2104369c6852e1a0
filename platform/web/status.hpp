#pragma once

namespace quorrel::web {

// Whether a response with status `code` may carry a body: every status but the informational
// ones (1xx), 204 No Content and 304 Not Modified.
constexpr bool StatusAllowsBody(int code) {
  return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

}  // namespace quorrel::web

// Feeds arbitrary Idempotency-Key values to the key check, and arbitrary requests to the
// fingerprint. What must hold: a key is accepted exactly when it has 1 to 255 bytes, each from
// '!' to '~'; a fingerprint is 64 lower-case hex digits, the same for the same request, and
// another when a byte moves from one part of the request to the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/delivery/http/middleware/idempotency/idempotency.hpp"

namespace {

using quorrel::middleware::RequestFingerprint;
using quorrel::middleware::ValidIdempotencyKey;

void check(bool condition) {
  if (!condition) std::abort();
}

bool visible(std::string_view key) {
  if (key.empty() || key.size() > 255) return false;
  for (const unsigned char c : key) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

bool hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(ValidIdempotencyKey(input) == visible(input));

  // The first two bytes split the rest into method, path and body.
  if (size < 2) return 0;
  const std::string_view rest = input.substr(2);
  const std::size_t a = std::min<std::size_t>(data[0], rest.size());
  const std::size_t b = std::min<std::size_t>(a + data[1], rest.size());
  const std::string_view method = rest.substr(0, a), path = rest.substr(a, b - a),
                         body = rest.substr(b);
  const std::string print = RequestFingerprint(method, path, body);
  check(hex(print));
  check(print == RequestFingerprint(method, path, body));
  if (!path.empty()) {
    check(print != RequestFingerprint(rest.substr(0, a + 1), path.substr(1), body));
  }
  return 0;
}

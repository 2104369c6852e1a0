#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/repositories/idempotency_repository.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";
inline constexpr std::string_view kIdempotentReplayedHeader = "Idempotent-Replayed";

// 1 to 255 visible ASCII characters (0x21 to 0x7E).
bool ValidIdempotencyKey(std::string_view key);

// What identifies a request under its key: a digest of its method, path and body, in hex.
std::string RequestFingerprint(std::string_view method, std::string_view path,
                               std::string_view body);

// Makes a write route safe to send again: put it after the auth middleware in the route's chain.
// A request without the Idempotency-Key header passes untouched. With one, the rest of the
// chain runs inside a unit of work of the key store, and its answer, unless a 5xx, is kept with
// the user's key in that unit; a later request with that key gets the kept answer again, with
// "Idempotent-Replayed: true", and does nothing. The same key with another request is answered
// 422, while the first is still running in this process 409, and a malformed key 400; a 5xx
// leaves the key free, its work undone. Share one handler among the routes: a key is the user's on
// all of them.
web::RequestHandler IdempotencyMiddleware(
    std::shared_ptr<repositories::IdempotencyRepository> keys);

}  // namespace quorrel::middleware

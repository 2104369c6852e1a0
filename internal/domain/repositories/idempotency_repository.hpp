#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::repositories {

// The answers kept with the idempotency keys of clients, so that a write sent again with the same
// key is answered as the first time and done once. A key belongs to a user: the same text sent by
// two users names two keys. The first request's work joins `Claim::work` (a unit of work its
// context carries), and Keep stores the answer in that same unit and completes both together,
// so that neither is ever stored without the other.
class IdempotencyRepository {
 public:
  virtual ~IdempotencyRepository() = default;

  struct Answer {
    int status = 0;
    std::string body;
  };

  enum class Outcome {
    First,             // nothing kept: the request does its work inside `work`
    Replay,            // the same request was answered before: `answer`
    DifferentRequest,  // the key was used with another request
  };

  struct Claim {
    Outcome outcome = Outcome::First;
    Answer answer;
    std::shared_ptr<base::CallUnit> work;
  };

  // Looks the user's key up; `fingerprint` identifies the request (method, path and body). A
  // request with the key still at work is not seen: both work, and only one can keep the key.
  // The caller keeps two of its own requests with one key from working at once.
  virtual boost::asio::awaitable<base::Result<Claim>> Take(base::CallContext context,
                                                           std::int64_t userID, std::string key,
                                                           std::string fingerprint) = 0;
  // Keeps `answer` with the key and completes the claim's work with it; fails, the work undone,
  // when another request has kept the key first.
  virtual boost::asio::awaitable<base::Result<void>> Keep(base::CallContext context, Claim& claim,
                                                          std::int64_t userID, std::string key,
                                                          std::string fingerprint,
                                                          Answer answer) = 0;
  // Undoes the claim's work; the key stays free.
  virtual boost::asio::awaitable<void> Release(Claim& claim) = 0;
};

}  // namespace quorrel::repositories

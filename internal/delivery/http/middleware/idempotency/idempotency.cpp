#include "internal/delivery/http/middleware/idempotency/idempotency.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>

#include "internal/delivery/http/middleware/auth/identity.hpp"
#include "platform/gate/keyed_quota.hpp"
#include "platform/text/text.hpp"

namespace quorrel::middleware {

namespace {

using repositories::IdempotencyRepository;
using Outcome = IdempotencyRepository::Outcome;

constexpr std::string_view kInvalidKey = "Invalid Idempotency-Key";
constexpr std::string_view kDifferentRequest = "Idempotency-Key was used with a different request";
constexpr std::string_view kInProgress = "A request with this Idempotency-Key is in progress";
constexpr std::string_view kNotKept =
    "The request could not be completed; send it again with the same Idempotency-Key";

// Answers from what the store says about the key, unless the request is the first with it.
bool answerKept(web::RequestContext& ctx, IdempotencyRepository::Claim& claim) {
  switch (claim.outcome) {
    case Outcome::Replay:
      ctx.Writer().Header().Set(kIdempotentReplayedHeader, "true");
      ctx.JSON(claim.answer.status, std::move(claim.answer.body));
      return true;
    case Outcome::DifferentRequest:
      ctx.JSONError(422, kDifferentRequest);
      return true;
    case Outcome::First:
      break;
  }
  return false;
}

// A plain coroutine rather than a capturing coroutine lambda: its frame holds its own copies of
// the arguments and never refers back to a closure object.
boost::asio::awaitable<void> handle(std::shared_ptr<IdempotencyRepository> keys,
                                    std::shared_ptr<gate::KeyedQuota> running,
                                    web::RequestContext& ctx) {
  const web::Headers::Field* field = ctx.Req().headers.Find(kIdempotencyKeyHeader);
  if (field == nullptr) {
    co_await ctx.Next();
    co_return;
  }
  std::string key(field->value);
  if (!ValidIdempotencyKey(key)) {
    ctx.JSONError(400, kInvalidKey);
    ctx.Abort();
    co_return;
  }
  const std::int64_t userID = CallerIdentity(ctx).userID;
  // The keys of this process's requests still running: another request with one of them is
  // answered 409 at once. One on another instance at the same time is not seen: it works too, in
  // its own transaction, and only one of the two can keep the key; the other's work is undone and
  // it answers with the kept answer.
  std::string runningKey = std::to_string(userID);
  runningKey += ' ';
  runningKey += key;
  const std::optional<gate::KeyedQuota::Pass> hold = running->TryEnter(runningKey);
  if (!hold) {
    ctx.JSONError(409, kInProgress);
    ctx.Abort();
    co_return;
  }
  std::string fingerprint = RequestFingerprint(ctx.Method(), ctx.Path(), ctx.Req().body);
  auto taken = co_await keys->Take(ctx.Context(), userID, key, fingerprint);
  if (!taken) {
    ctx.SetFailureCause(taken.error().Message());
    ctx.JSONError(500, kNotKept);
    ctx.Abort();
    co_return;
  }
  IdempotencyRepository::Claim& claim = *taken;
  if (answerKept(ctx, claim)) {
    ctx.Abort();
    co_return;
  }
  ctx.SetCallUnit(claim.work);
  co_await ctx.Next();
  ctx.SetCallUnit(nullptr);
  const int status = ctx.StatusCode();
  if (status >= 500) {
    // Nothing of it is stored, so the key stays free for the request to be sent again.
    co_await keys->Release(claim);
    co_return;
  }
  IdempotencyRepository::Answer answer{status, ctx.Writer().Body()};
  auto kept =
      co_await keys->Keep(ctx.Context(), claim, userID, key, fingerprint, std::move(answer));
  if (kept) co_return;
  // Its work is undone. Another request with the key (on another instance) may have kept its
  // answer first: then that one is the answer.
  ctx.Writer().Retract();
  auto again = co_await keys->Take(ctx.Context(), userID, key, fingerprint);
  if (again && again->outcome == Outcome::First) co_await keys->Release(*again);
  if (!again || !answerKept(ctx, *again)) {
    ctx.SetFailureCause(kept.error().Message());
    ctx.JSONError(500, kNotKept);
  }
}

}  // namespace

bool ValidIdempotencyKey(std::string_view key) {
  if (key.empty() || key.size() > 255) return false;
  for (const char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string RequestFingerprint(std::string_view method, std::string_view path,
                               std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Lengths first, so that no two different requests give the same input.
  const std::string lengths = std::to_string(method.size()) + ' ' + std::to_string(path.size()) +
                              ' ' + std::to_string(body.size()) + '\n';
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, lengths.data(), lengths.size()) == 1 &&
                  EVP_DigestUpdate(context, method.data(), method.size()) == 1 &&
                  EVP_DigestUpdate(context, path.data(), path.size()) == 1 &&
                  EVP_DigestUpdate(context, body.data(), body.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  // Without a digest the request itself stands in for it: longer, never wrong.
  if (!ok) return lengths + std::string(method) + std::string(path) + std::string(body);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i)
    text::AppendHex(hex, digest[i], 2);
  return hex;
}

web::RequestHandler IdempotencyMiddleware(std::shared_ptr<IdempotencyRepository> keys) {
  return [keys = std::move(keys), running = std::make_shared<gate::KeyedQuota>(1)](
             web::RequestContext& ctx) { return handle(keys, running, ctx); };
}

}  // namespace quorrel::middleware

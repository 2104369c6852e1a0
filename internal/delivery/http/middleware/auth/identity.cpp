/*
 * Looks up the identity lent to the request for a handler; when none was lent, one shared text
 * becomes both failure cause and exception message.
 */
#include "internal/delivery/http/middleware/auth/identity.hpp"

namespace quorrel::middleware {

namespace {
constexpr const char* kMissing =
    "the route acts as a user, but no authentication ran before it in its chain";
}

MissingIdentity::MissingIdentity() : std::logic_error(kMissing) {}

const Identity& CallerIdentity(web::RequestContext& ctx) {
  if (const Identity* identity = ctx.Lent<const Identity>()) return *identity;
  ctx.SetFailureCause(kMissing);
  throw MissingIdentity();
}

}  // namespace quorrel::middleware

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

// Who a verified token says the caller is.
struct Identity {
  std::int64_t userID = 0;
  std::string username;
  std::int64_t issuedAt = 0;  // "iat", whole seconds; 0 when absent or not a number
};

// What reading the caller of a request throws when no authentication ran before the reader in
// its chain: a route that acts as a user but was registered without AuthMiddleware.
class MissingIdentity : public std::logic_error {
 public:
  MissingIdentity();
};

// The caller AuthMiddleware verified for this request, for as long as the rest of its chain
// runs. Without one there is no user to act as, and no stand-in either: the request's failure
// cause names the fault and MissingIdentity is thrown, which panic recovery answers with 500.
const Identity& CallerIdentity(web::RequestContext& ctx);

}  // namespace quorrel::middleware

#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace quorrel::test_support {

// The base64url HMAC of `signingInput` under `secret`, made with OpenSSL's one-shot HMAC so that
// it is independent of the signing code under test.
std::string TokenSignature(const EVP_MD* md, std::string_view signingInput,
                           std::string_view secret);

// header.claims.signature: both texts encoded as they are, then signed as above.
std::string SignedToken(std::string_view header, std::string_view claims, std::string_view secret,
                        const EVP_MD* md = EVP_sha256());

// The claims with an "exp" far ahead put first, unless they are not an object or have one: no
// token without an expiry is accepted, so tests about other claims give every token one.
std::string WithFarExpiry(std::string_view claims);

}  // namespace quorrel::test_support

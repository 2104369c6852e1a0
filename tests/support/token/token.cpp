/*
 * Builds signed tokens for tests: SignedToken joins the encoded header and claims with a dot, and
 * TokenSignature computes the MAC over exactly that text.
 */
#include "tests/support/token/token.hpp"

#include <openssl/hmac.h>

#include "platform/base64url/base64url.hpp"

namespace quorrel::test_support {

std::string TokenSignature(const EVP_MD* md, std::string_view signingInput,
                           std::string_view secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
       &size);
  // Only the first `size` bytes of the buffer hold the MAC: 32 for SHA-256.
  return base64url::Encode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

std::string SignedToken(std::string_view header, std::string_view claims, std::string_view secret,
                        const EVP_MD* md) {
  std::string input = base64url::Encode(header) + "." + base64url::Encode(claims);
  return input + "." + TokenSignature(md, input, secret);
}

std::string WithFarExpiry(std::string_view claims) {
  std::string text(claims);
  if (!text.starts_with('{') || text.find("\"exp\"") != std::string::npos) return text;
  // True when the closing brace is the first non-blank after the opening one. No comma may follow
  // "exp" then, while {"a":1} becomes {"exp":4102444800,"a":1}.
  const bool empty = text.find_first_not_of(" \t\r\n", 1) == text.find('}');
  text.insert(1, empty ? R"("exp":4102444800)" : R"("exp":4102444800,)");
  return text;
}

}  // namespace quorrel::test_support

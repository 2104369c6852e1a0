#include "internal/infrastructure/security/password/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace quorrel::security {
namespace {

constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 31;
constexpr std::size_t kSaltBytes = 16;

// libxcrypt's "$2a$" applies a safeguard for some passwords with bytes above 0x7f (those where
// the old sign-extension bug would have produced the same key) and so differs from the published
// algorithm for them. "$2b$" is the published algorithm for every input, so the digest is always
// computed under "$2b$" and the version characters are put back afterwards.
constexpr std::string_view kComputePrefix = "$2b$";

struct Parsed {
  std::string_view version;  // major and optional minor, e.g. "2a" or "2"
  int cost = 0;
  std::string_view salt;  // 22 characters
};

bool inAlphabet(std::string_view text) {
  return text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

std::optional<Parsed> parseHash(std::string_view hash) {
  // "$2$cc$" is the shortest prefix: 6 characters, then 22 of salt and 31 of digest.
  if (hash.size() < 59 || hash[0] != '$' || static_cast<unsigned char>(hash[1]) > '2') {
    return std::nullopt;
  }
  std::size_t pos = 2;
  if (hash[pos] != '$') ++pos;  // a minor version letter
  Parsed parsed;
  parsed.version = hash.substr(1, pos - 1);
  if (hash[pos] != '$') return std::nullopt;
  ++pos;
  if (hash.size() < pos + 3 + kSaltChars) return std::nullopt;
  char tens = hash[pos], ones = hash[pos + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9' || hash[pos + 2] != '$') {
    return std::nullopt;
  }
  parsed.cost = (tens - '0') * 10 + (ones - '0');
  if (parsed.cost < kBcryptMinCost || parsed.cost > kBcryptMaxCost) return std::nullopt;
  pos += 3;
  parsed.salt = hash.substr(pos, kSaltChars);
  if (!inAlphabet(parsed.salt)) return std::nullopt;
  return parsed;
}

// The 31 digest characters of bcrypt over `password` under "$2b$<cost>$<salt>".
std::optional<std::string> bcryptDigest(std::string_view password, int cost,
                                        std::string_view salt) {
  if (password.find('\0') != std::string_view::npos) return std::nullopt;
  // Only the first 72 bytes take part; cutting here also keeps long input within crypt's limit.
  std::string phrase(password.substr(0, kBcryptMaxPasswordBytes));
  std::string setting(kComputePrefix);
  setting += static_cast<char>('0' + cost / 10);
  setting += static_cast<char>('0' + cost % 10);
  setting += '$';
  setting += salt;
  // crypt_data is about 32 KiB: too large for a worker's stack frame, and it must start zeroed.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  std::optional<std::string> digest;
  if (out != nullptr) {
    std::string_view text(out);
    // Anything but a bcrypt answer (crypt falls back to other methods silently) is a failure.
    if (text.size() == setting.size() + kHashChars && text.substr(0, 4) == kComputePrefix) {
      digest.emplace(text.substr(setting.size()));
    }
  }
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return digest;
}

base::Result<void> fillRandom(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::New(std::string("failed to read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

base::Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return base::Error::New("password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return base::Error::New("password contains a NUL byte");
  }
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost) {
    return base::Error::New("bcrypt cost out of range");
  }
  unsigned char random[kSaltBytes];
  if (auto filled = fillRandom(random, sizeof random); !filled) return filled.error();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn(kComputePrefix.data(), static_cast<unsigned long>(cost),
                                      reinterpret_cast<const char*>(random), sizeof random, setting,
                                      sizeof setting);
  OPENSSL_cleanse(random, sizeof random);
  if (made == nullptr) return base::Error::New("failed to generate bcrypt salt");
  std::string_view salt = std::string_view(setting).substr(7);
  if (salt.size() != kSaltChars) return base::Error::New("failed to generate bcrypt salt");
  auto digest = bcryptDigest(password, cost, salt);
  if (!digest) return base::Error::New("bcrypt computation failed");
  std::string hash = "$2a$";
  hash += std::string_view(setting).substr(4, 3);  // "cc$"
  hash += salt;
  hash += *digest;
  return hash;
}

bool BcryptCheck(std::string_view password, std::string_view hash) {
  auto parsed = parseHash(hash);
  if (!parsed) return false;
  auto digest = bcryptDigest(password, parsed->cost, parsed->salt);
  if (!digest) return false;
  // Rebuilt from the stored characters, so that the comparison covers every byte of the hash.
  std::string rebuilt = "$";
  rebuilt += parsed->version;
  rebuilt += '$';
  rebuilt += static_cast<char>('0' + parsed->cost / 10);
  rebuilt += static_cast<char>('0' + parsed->cost % 10);
  rebuilt += '$';
  rebuilt += parsed->salt;
  rebuilt += *digest;
  return rebuilt.size() == hash.size() &&
         CRYPTO_memcmp(rebuilt.data(), hash.data(), hash.size()) == 0;
}

}  // namespace quorrel::security

#include "platform/hmac/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace quorrel::hmac {
namespace {

const char* digestName(Digest digest) {
  switch (digest) {
    case Digest::SHA384:
      return "SHA384";
    case Digest::SHA512:
      return "SHA512";
    case Digest::SHA256:
      break;
  }
  return "SHA256";
}

}  // namespace

struct Key::Keyed {
  EVP_MAC_CTX* context = nullptr;
  // Tells this key's copies in the threads' caches from those of a key freed before it.
  std::uint64_t id = nextId.fetch_add(1, std::memory_order_relaxed);
  ~Keyed() { EVP_MAC_CTX_free(context); }

  static inline std::atomic<std::uint64_t> nextId{1};
};

namespace {

// Each thread keeps copies of the keyed contexts it uses (a few keys at most), so that a MAC
// restarts one instead of copying the context, which allocates.
struct ThreadCopy {
  std::uint64_t id = 0;
  EVP_MAC_CTX* context = nullptr;
  bool fresh = false;  // still in the keyed state, not yet used
  ~ThreadCopy() { EVP_MAC_CTX_free(context); }
};

ThreadCopy& threadCopy(std::uint64_t id, const EVP_MAC_CTX* keyed) {
  thread_local ThreadCopy copies[4];
  ThreadCopy& copy = copies[id % 4];
  if (copy.id != id) {
    EVP_MAC_CTX_free(copy.context);
    copy.context = EVP_MAC_CTX_dup(keyed);
    if (copy.context == nullptr) {
      copy.id = 0;
      throw std::bad_alloc();
    }
    copy.id = id;
    copy.fresh = true;
  }
  return copy;
}

}  // namespace

Key::Key(Digest digest, std::string_view secret) : keyed_(std::make_unique<Keyed>()) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac != nullptr) keyed_->context = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  const char* name = digestName(digest);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
      OSSL_PARAM_construct_end()};
  // A null key would mean "keep the key set before"; an empty one is a key too.
  static constexpr unsigned char kNoBytes[1] = {};
  const auto* bytes =
      secret.empty() ? kNoBytes : reinterpret_cast<const unsigned char*>(secret.data());
  if (keyed_->context == nullptr ||
      EVP_MAC_init(keyed_->context, bytes, secret.size(), params) != 1) {
    throw std::runtime_error(std::string("hmac: OpenSSL cannot key HMAC-") + name);
  }
  size_ = EVP_MAC_CTX_get_mac_size(keyed_->context);
}

Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

void Key::Compute(std::string_view message, unsigned char* out) const {
  ThreadCopy& copy = threadCopy(keyed_->id, keyed_->context);
  EVP_MAC_CTX* c = copy.context;
  // A null key restarts the context with the key it holds.
  const bool started = copy.fresh || EVP_MAC_init(c, nullptr, 0, nullptr) == 1;
  copy.fresh = false;
  std::size_t written = 0;
  const bool done = started &&
                    EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1 &&
                    EVP_MAC_final(c, out, &written, kMaxMacBytes) == 1;
  if (!done || written != size_) throw std::bad_alloc();
}

bool Key::Verify(std::string_view message, std::string_view mac) const {
  if (mac.size() != size_) return false;
  unsigned char computed[kMaxMacBytes];
  Compute(message, computed);
  return CRYPTO_memcmp(computed, mac.data(), size_) == 0;
}

}  // namespace quorrel::hmac

#include "platform/hmac/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace quorrel::hmac {
namespace {

const char* DigestName(Digest digest) {
  switch (digest) {
    case Digest::SHA256:
      return "SHA256";
    case Digest::SHA384:
      return "SHA384";
    case Digest::SHA512:
      return "SHA512";
  }
  return "SHA256";
}

// Each thread reuses one scratch context, so computing a MAC allocates nothing.
EVP_MD_CTX* Scratch() {
  struct Holder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Holder() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Holder holder;
  if (holder.ctx == nullptr) throw std::bad_alloc();
  return holder.ctx;
}

void Check(int ok) {
  if (ok != 1) throw std::runtime_error("OpenSSL digest operation failed");
}

}  // namespace

struct Key::States {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* inner = nullptr;  // has absorbed key ^ ipad
  EVP_MD_CTX* outer = nullptr;  // has absorbed key ^ opad
  ~States() {
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
    EVP_MD_free(md);
  }
};

Key::Key(Digest digest, std::string_view secret) : states_(std::make_unique<States>()) {
  States& s = *states_;
  s.md = EVP_MD_fetch(nullptr, DigestName(digest), nullptr);
  s.inner = EVP_MD_CTX_new();
  s.outer = EVP_MD_CTX_new();
  if (s.md == nullptr || s.inner == nullptr || s.outer == nullptr) {
    throw std::runtime_error("OpenSSL digest unavailable");
  }
  size_ = static_cast<std::size_t>(EVP_MD_get_size(s.md));
  const std::size_t block = static_cast<std::size_t>(EVP_MD_get_block_size(s.md));

  // A key longer than the block is replaced by its digest; a shorter one is padded with zeros.
  unsigned char key[128] = {};
  if (secret.size() > block) {
    unsigned int length = 0;
    Check(EVP_Digest(secret.data(), secret.size(), key, &length, s.md, nullptr));
  } else {
    std::memcpy(key, secret.data(), secret.size());
  }
  unsigned char ipad[128], opad[128];
  for (std::size_t i = 0; i < block; ++i) {
    ipad[i] = key[i] ^ 0x36;
    opad[i] = key[i] ^ 0x5c;
  }
  Check(EVP_DigestInit_ex2(s.inner, s.md, nullptr));
  Check(EVP_DigestUpdate(s.inner, ipad, block));
  Check(EVP_DigestInit_ex2(s.outer, s.md, nullptr));
  Check(EVP_DigestUpdate(s.outer, opad, block));
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
}

Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

void Key::Compute(std::string_view message, unsigned char* out) const {
  EVP_MD_CTX* ctx = Scratch();
  unsigned char innerHash[kMaxMacBytes];
  unsigned int length = 0;
  Check(EVP_MD_CTX_copy_ex(ctx, states_->inner));
  Check(EVP_DigestUpdate(ctx, message.data(), message.size()));
  Check(EVP_DigestFinal_ex(ctx, innerHash, &length));
  Check(EVP_MD_CTX_copy_ex(ctx, states_->outer));
  Check(EVP_DigestUpdate(ctx, innerHash, length));
  Check(EVP_DigestFinal_ex(ctx, out, &length));
}

bool Key::Verify(std::string_view message, std::string_view mac) const {
  if (mac.size() != size_) return false;
  unsigned char computed[kMaxMacBytes];
  Compute(message, computed);
  return CRYPTO_memcmp(computed, mac.data(), size_) == 0;
}

}  // namespace quorrel::hmac

#include "platform/hmac/hmac.hpp"

// The low-level SHA-2 contexts are plain structs: a keyed state is copied with one assignment,
// where an EVP digest context allocates and frees on every copy. They are deprecated in
// OpenSSL 3 in favour of EVP, but kept and supported there.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <variant>

namespace quorrel::hmac {
namespace {

// One digest's primitives over its context type.
struct Sha256 {
  using Context = SHA256_CTX;
  static constexpr std::size_t kBlock = SHA256_CBLOCK;
  static constexpr std::size_t kSize = SHA256_DIGEST_LENGTH;
  static void Init(Context& c) { SHA256_Init(&c); }
  static void Update(Context& c, const void* data, std::size_t size) {
    SHA256_Update(&c, data, size);
  }
  static void Final(Context& c, unsigned char* out) { SHA256_Final(out, &c); }
};

struct Sha384 {
  using Context = SHA512_CTX;
  static constexpr std::size_t kBlock = SHA512_CBLOCK;
  static constexpr std::size_t kSize = SHA384_DIGEST_LENGTH;
  static void Init(Context& c) { SHA384_Init(&c); }
  static void Update(Context& c, const void* data, std::size_t size) {
    SHA384_Update(&c, data, size);
  }
  static void Final(Context& c, unsigned char* out) { SHA384_Final(out, &c); }
};

struct Sha512 {
  using Context = SHA512_CTX;
  static constexpr std::size_t kBlock = SHA512_CBLOCK;
  static constexpr std::size_t kSize = SHA512_DIGEST_LENGTH;
  static void Init(Context& c) { SHA512_Init(&c); }
  static void Update(Context& c, const void* data, std::size_t size) {
    SHA512_Update(&c, data, size);
  }
  static void Final(Context& c, unsigned char* out) { SHA512_Final(out, &c); }
};

template <typename Hash>
struct Keyed {
  typename Hash::Context inner;  // has absorbed key ^ ipad
  typename Hash::Context outer;  // has absorbed key ^ opad

  explicit Keyed(std::string_view secret) {
    // A key longer than the block is replaced by its digest; a shorter one is padded with zeros.
    unsigned char key[Hash::kBlock] = {};
    if (secret.size() > Hash::kBlock) {
      typename Hash::Context c;
      Hash::Init(c);
      Hash::Update(c, secret.data(), secret.size());
      Hash::Final(c, key);
      OPENSSL_cleanse(&c, sizeof c);
    } else {
      std::memcpy(key, secret.data(), secret.size());
    }
    unsigned char ipad[Hash::kBlock], opad[Hash::kBlock];
    for (std::size_t i = 0; i < Hash::kBlock; ++i) {
      ipad[i] = key[i] ^ 0x36;
      opad[i] = key[i] ^ 0x5c;
    }
    Hash::Init(inner);
    Hash::Update(inner, ipad, sizeof ipad);
    Hash::Init(outer);
    Hash::Update(outer, opad, sizeof opad);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
  }

  ~Keyed() {
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
  }

  void Compute(std::string_view message, unsigned char* out) const {
    typename Hash::Context c = inner;
    unsigned char innerHash[Hash::kSize];
    Hash::Update(c, message.data(), message.size());
    Hash::Final(c, innerHash);
    c = outer;
    Hash::Update(c, innerHash, sizeof innerHash);
    Hash::Final(c, out);
  }
};

}  // namespace

struct Key::States {
  std::variant<Keyed<Sha256>, Keyed<Sha384>, Keyed<Sha512>> keyed;

  template <std::size_t Index>
  States(std::in_place_index_t<Index> index, std::string_view secret) : keyed(index, secret) {}
};

Key::Key(Digest digest, std::string_view secret) {
  switch (digest) {
    case Digest::SHA256:
      states_ = std::make_unique<States>(std::in_place_index<0>, secret);
      size_ = Sha256::kSize;
      return;
    case Digest::SHA384:
      states_ = std::make_unique<States>(std::in_place_index<1>, secret);
      size_ = Sha384::kSize;
      return;
    case Digest::SHA512:
      states_ = std::make_unique<States>(std::in_place_index<2>, secret);
      size_ = Sha512::kSize;
      return;
  }
}

Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

void Key::Compute(std::string_view message, unsigned char* out) const {
  std::visit([&](const auto& keyed) { keyed.Compute(message, out); }, states_->keyed);
}

bool Key::Verify(std::string_view message, std::string_view mac) const {
  if (mac.size() != size_) return false;
  unsigned char computed[kMaxMacBytes];
  Compute(message, computed);
  return CRYPTO_memcmp(computed, mac.data(), size_) == 0;
}

}  // namespace quorrel::hmac

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorrel::hmac {

enum class Digest { SHA256, SHA384, SHA512 };

inline constexpr std::size_t kMaxMacBytes = 64;

// An HMAC key (RFC 2104) over one of OpenSSL's SHA-2 digests. The key is set into an OpenSSL
// MAC context once here; each MAC runs on a copy of that context, so a Key is read-only after
// construction and may be used from any number of threads at once.
class Key {
 public:
  Key(Digest digest, std::string_view secret);
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  ~Key();

  // The MAC length in bytes: 32, 48 or 64.
  std::size_t Size() const { return size_; }

  // Writes Size() bytes of HMAC(secret, message) to `out`, which must hold kMaxMacBytes.
  void Compute(std::string_view message, unsigned char* out) const;

  // Whether `mac` is this key's MAC of `message`: equal lengths, then every byte compared in
  // constant time.
  bool Verify(std::string_view message, std::string_view mac) const;

 private:
  struct Keyed;
  std::unique_ptr<Keyed> keyed_;
  std::size_t size_ = 0;
};

}  // namespace quorrel::hmac

/*
 * Checks the Key class, which computes and verifies HMACs under SHA-256, SHA-384 and SHA-512.
 * Known answers are compared as hex text through macOf, while Verify is given raw bytes. The
 * remaining tests look at state that outlives a single call: one key used by many threads, many
 * keys used in turn on one thread, and keys created after others were freed.
 */
#include "platform/hmac/hmac.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.hpp"

namespace quorrel::hmac {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  // Two digits per byte keep leading zeros, so 0x0b becomes "0b" and the text is twice as long as
  // the MAC.
  for (std::size_t i = 0; i < size; ++i)
    text::AppendHex(out, bytes[i], 2);
  return out;
}

std::string macOf(const Key& key, std::string_view message) {
  // The buffer fits the longest digest; only the first key.Size() bytes are read back, 32 for
  // SHA-256 and 64 for SHA-512.
  unsigned char out[kMaxMacBytes];
  key.Compute(message, out);
  return hex(out, key.Size());
}

// A key longer than the digest's block is hashed first and a shorter one is padded with zeros. The
// 131-byte key exceeds both block sizes, the 64-byte key fills a SHA-256 block exactly, and the
// 100-byte key is hashed for SHA-256 but padded for SHA-512.
TEST(Hmac, KnownAnswers) {
  struct Case {
    const char* name;
    Digest digest;
    std::string key;
    std::string message;
    const char* mac;
  };
  // RFC 4231 test cases 1, 2 and 6, plus keys at and between the two block sizes (64, 128).
  const Case cases[] = {
      {"rfc4231 1 sha256", Digest::SHA256, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 1 sha384", Digest::SHA384, std::string(20, '\x0b'), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2"
       "fa9cb6"},
      {"rfc4231 1 sha512", Digest::SHA512, std::string(20, '\x0b'), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eae"
       "a3f4e4be9d914eeb61f1702e696c203a126854"},
      {"rfc4231 2 sha256", Digest::SHA256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 6 sha256", Digest::SHA256, std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231 6 sha384", Digest::SHA384, std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163"
       "f44952"},
      {"rfc4231 6 sha512", Digest::SHA512, std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d"
       "6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"64-byte key sha256", Digest::SHA256, std::string(64, 'a'), "message",
       "6117f44d3e99fd884a6c9dc786e91e812c2a7b1c6240231edfcfe60343ff61cb"},
      {"100-byte key sha256 (hashed)", Digest::SHA256, std::string(100, 'a'), "message",
       "5d6dec63ceb9204725536c0672fc6fa66a6043d319a8ea291e1c126e2edfb700"},
      {"100-byte key sha512 (padded)", Digest::SHA512, std::string(100, 'a'), "message",
       "ccbace8cb116d4363d02526a3466bc4a1bf1f86697a7a8641dd509dd4d652c0931bc1870ef60a5429283ca512a"
       "7dbbeda94aa104bc7551ccb0ea83d5019455c2"},
  };
  for (const Case& c : cases) {
    Key key(c.digest, c.key);
    EXPECT_EQ(macOf(key, c.message), c.mac) << c.name;
    // The keyed states are reused: a second MAC under the same key gives the same answer.
    EXPECT_EQ(macOf(key, c.message), c.mac) << c.name;
  }
}

TEST(Hmac, Verify) {
  Key key(Digest::SHA256, "Jefe");
  unsigned char mac[kMaxMacBytes];
  key.Compute("what do ya want for nothing?", mac);
  // The size is passed explicitly because a raw MAC may contain zero bytes, which would end a C
  // string early.
  std::string good(reinterpret_cast<const char*>(mac), key.Size());
  EXPECT_TRUE(key.Verify("what do ya want for nothing?", good));
  EXPECT_FALSE(key.Verify("what do ya want for nothing!", good));
  std::string flipped = good;
  // One bit in the last byte differs, so a comparison that stops short of the end would accept it.
  flipped.back() ^= 1;
  EXPECT_FALSE(key.Verify("what do ya want for nothing?", flipped));
  // A correct prefix of 31 bytes and the full MAC with a 33rd byte are both refused: the length
  // must be exactly 32.
  EXPECT_FALSE(key.Verify("what do ya want for nothing?", good.substr(0, 31)));
  EXPECT_FALSE(key.Verify("what do ya want for nothing?", good + '\0'));
  EXPECT_FALSE(key.Verify("what do ya want for nothing?", ""));
}

TEST(Hmac, OneKeyFromManyThreads) {
  Key key(Digest::SHA256, "Jefe");
  const std::string want = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  // Each thread writes only its own element and the sums are read after the joins, so no atomics
  // are needed.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (macOf(key, "what do ya want for nothing?") != want) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int count : wrong)
    EXPECT_EQ(count, 0);
}

TEST(Hmac, ManyKeysInTurnAndKeysMadeAfterOthersWereFreed) {
  // More keys than a thread keeps ready, used in turn, each several times.
  std::vector<Key> keys;
  std::vector<std::string> first;
  for (int i = 0; i < 6; ++i) {
    // The vector grows without a reserve, so earlier keys are relocated as later ones arrive. The
    // answers recorded before that must still hold in the rounds below.
    keys.emplace_back(i % 2 == 0 ? Digest::SHA256 : Digest::SHA512, "secret " + std::to_string(i));
    first.push_back(macOf(keys.back(), "message"));
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(macOf(keys[i], "message"), first[i]) << i;
  }
  // A key made where a freed one was answers with its own secret.
  const std::string jefe = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  // The allocator often, but not surely, reuses the address just freed, hence several tries.
  for (int i = 0; i < 4; ++i) {
    auto other = std::make_unique<Key>(Digest::SHA256, "other");
    (void)macOf(*other, "what do ya want for nothing?");
    // Freed before the next key is made, so that its address can be reused. State remembered for
    // this thread by address alone would then answer with the MAC of "other".
    other.reset();
    auto key = std::make_unique<Key>(Digest::SHA256, "Jefe");
    EXPECT_EQ(macOf(*key, "what do ya want for nothing?"), jefe);
  }
}

}  // namespace
}  // namespace quorrel::hmac

// Registration against the real user store and a real password pool.

#include <gtest/gtest.h>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/infrastructure/security/password/password.hpp"
#include "internal/usecase/auth/service.hpp"
#include "platform/pg/sqlstate.hpp"
#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::auth {
namespace {

using base::CallContext;

class RegisterStorageTest : public postgres::RepositoryTest {};

TEST_F(RegisterStorageTest, AnEmailTooLongToStoreFailsAsTheStoreWouldWithoutAHash) {
  auto pool = std::make_shared<workpool::WorkPool>(1);
  // Cost 4 keeps the one real hash quick; the test holds on to the pool so that it can read the
  // job count.
  auto service = NewAuthService(users_, std::make_shared<security::PasswordServiceImpl>(pool, 4),
                                security::NewJWTService("register-secret"));
  // 256 characters, 268 bytes.
  std::string tooLong = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" +
                        std::string(232, 'e') + "@example.com";
  // Storing the address directly, past the service, yields the store's own refusal, with which the
  // service's error code is compared below.
  entities::User direct;
  direct.Username = "direct";
  direct.Email = tooLong;
  direct.Password = "hash";
  auto refused = Run(users_->Create(CallContext(), direct));
  ASSERT_FALSE(refused.ok());

  auto registered = Run(service->Register(CallContext(), {"carol", tooLong, "carol-password"}));
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error().Code(), pg::sqlstate::kStringTooLong)
      << registered.error().Message();
  EXPECT_EQ(registered.error().Code(), refused.error().Code()) << refused.error().Message();
  // No job means the address was refused before any hashing; the empty table then covers both the
  // direct attempt and the registration.
  EXPECT_EQ(pool->JobsSubmitted(), 0u);
  EXPECT_EQ(storedValue("SELECT count(*) FROM users"), "0");

  // One character less fits, and costs its hash.
  const std::string fits = tooLong.substr(2);
  // Dropping 2 bytes removes one whole two-byte character, leaving 255 characters in 266 bytes, so
  // the limit counts characters. The name carol is still free because the refused registration
  // stored nothing.
  auto stored = Run(service->Register(CallContext(), {"carol", fits, "carol-password"}));
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(pool->JobsSubmitted(), 1u);
  EXPECT_EQ(storedValue("SELECT email FROM users"), fits);
}

}  // namespace
}  // namespace quorrel::auth

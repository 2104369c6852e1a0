/*
 * Runs PasswordServiceImpl over a real WorkPool to see that hashes, refusals and mismatches come
 * back through its coroutines. runToEnd drives each coroutine on a private io_context, so a test
 * body stays plain sequential code. Tests that do not look at the default cost pass 4 to the
 * constructor, which keeps the hashing quick.
 */
#include "internal/infrastructure/security/password/password.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

namespace quorrel::security {
namespace {

namespace asio = boost::asio;

template <typename T>
T runToEnd(asio::awaitable<T> task) {
  asio::io_context io(1);
  std::optional<T> result;
  // The coroutine reaches its captures through this closure, so the closure and result must both
  // outlive it; they are locals that remain until run() has returned.
  auto keep = [&result](asio::awaitable<T> inner) -> asio::awaitable<void> {
    result.emplace(co_await std::move(inner));
  };
  asio::co_spawn(io, keep(std::move(task)), [](std::exception_ptr e) { ASSERT_FALSE(e); });
  io.run();
  return std::move(*result);
}

TEST(PasswordService, HashesAtCost14AndChecksThroughThePool) {
  auto pool = std::make_shared<workpool::WorkPool>(2);
  PasswordServiceImpl service(pool);
  base::Result<std::string> hash = runToEnd(service.HashPassword("hunter2"));
  ASSERT_TRUE(hash.ok()) << hash.error().Message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$14$");
  EXPECT_TRUE(runToEnd(service.CheckPasswordHash("hunter2", *hash)));
}

TEST(PasswordService, PassesRefusalsAndMismatchesBack) {
  auto pool = std::make_shared<workpool::WorkPool>(2);
  PasswordServiceImpl service(pool, 4);
  EXPECT_FALSE(runToEnd(service.HashPassword(std::string(73, 'a'))).ok());
  EXPECT_FALSE(runToEnd(service.HashPassword(std::string("a\0b", 3))).ok());
  base::Result<std::string> hash = runToEnd(service.HashPassword("hunter2"));
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash->substr(0, 7), "$2a$04$");
  EXPECT_FALSE(runToEnd(service.CheckPasswordHash("hunter3", *hash)));
  EXPECT_FALSE(runToEnd(service.CheckPasswordHash("hunter2", "not a hash")));
}

TEST(PasswordService, AnEmptyHashStandsForNoAccountAndCostsACheck) {
  auto pool = std::make_shared<workpool::WorkPool>(1);
  PasswordServiceImpl service(pool, 4);
  // An empty password and one of 53 characters, the length left of a 60-character hash after its
  // 7-character prefix, must fail against the empty hash just as an ordinary one does.
  for (const std::string& password :
       {std::string("hunter2"), std::string(), std::string(53, '.')}) {
    const std::uint64_t before = pool->JobsSubmitted();
    EXPECT_FALSE(runToEnd(service.CheckPasswordHash(password, ""))) << password;
    EXPECT_EQ(pool->JobsSubmitted(), before + 1) << "checked on the pool like a real hash";
  }
}

}  // namespace
}  // namespace quorrel::security

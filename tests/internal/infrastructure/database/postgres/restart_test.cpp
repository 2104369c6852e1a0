/*
 * Runs both repositories over one handle while their PostgreSQL server is stopped and started
 * again. A user and a counter are stored first, reads must fail while the server is down, and the
 * same repository objects must find both records once it is back. The test has its own cluster,
 * because stopping a shared server would break other tests.
 */
#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;

// The server goes away while the process runs and comes back: the repositories report the
// driver's errors meanwhile (never a domain error) and work again afterwards on the same handle.
TEST(RepositoryRestartTest, StoppedDatabaseGivesDriverErrorsAndThePoolRecovers) {
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.Start());
  boost::asio::io_context io;
  config::Config config;
  config.DatabaseURL = cluster.Url();
  SilentLogger logger;
  auto connection = OpenStore(config, logger);
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  auto users = NewUserRepository((*connection)->Handle());
  auto counters = NewCounterRepository((*connection)->Handle());

  entities::User user;
  user.Username = "survivor";
  user.Email = "survivor@example.com";
  user.Password = "hash";
  ASSERT_TRUE(pgtest::Run(io, users->Create(CallContext(), user)).ok());
  entities::Counter counter;
  counter.UserID = user.ID;
  counter.Name = "beats";
  ASSERT_TRUE(pgtest::Run(io, counters->Create(CallContext(), counter)).ok());

  ASSERT_TRUE(cluster.Stop());
  // Three rounds, so that calls made after the first failure has been seen are checked as well.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto found = pgtest::Run(io, users->FindByID(CallContext(), user.ID));
    ASSERT_FALSE(found.ok());
    // "Not found" would tell a caller that the user does not exist, when the database merely could
    // not be asked.
    EXPECT_FALSE(found.error() == entities::ErrUserNotFound) << found.error().Message();
    auto exists = pgtest::Run(io, counters->Exists(CallContext(), counter.ID, user.ID));
    EXPECT_FALSE(exists.ok());
    auto list = pgtest::Run(io, counters->FindByUserID(CallContext(), user.ID, ""));
    EXPECT_FALSE(list.ok());
  }

  ASSERT_TRUE(cluster.Start());
  // The first call after the restart must already succeed; there is no retry here.
  auto found = pgtest::Run(io, users->FindByID(CallContext(), user.ID));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->Username, "survivor");
  auto byID = pgtest::Run(io, counters->FindByID(CallContext(), counter.ID, user.ID));
  ASSERT_TRUE(byID.ok()) << byID.error().Message();
  EXPECT_EQ(byID->Name, "beats");
}

}  // namespace
}  // namespace quorrel::postgres

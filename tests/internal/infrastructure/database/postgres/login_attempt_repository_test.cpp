/*
 * Checks how attempts are taken from named allowances kept in PostgreSQL, and how they come back.
 * A take charges each allowance in its list or none of them, and yields the wait until it could
 * succeed, zero when it went through. The fixture builds the repository on the base fixture's
 * store and drops it before that store. Tests await single calls on io_, or spawn many coroutines
 * there to make takes compete, and count the stored rows through a separate connection.
 */
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <thread>

#include "internal/infrastructure/database/postgres/login_attempt_repository.hpp"
#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;
using repositories::Allowance;
using std::chrono::milliseconds;
using std::chrono::seconds;

class LoginAttemptRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    // A skip or failure in the base SetUp returns only from that function, so this line still runs
    // and connection_ may be null.
    if (connection_) attempts_ = NewLoginAttemptRepository(connection_->Handle());
  }
  void TearDown() override {
    attempts_.reset();
    RepositoryTest::TearDown();
  }
  // The wait of one take, in milliseconds (0: taken); -1 for a failure.
  std::int64_t take(std::vector<Allowance> allowances, seconds window = seconds(60)) {
    auto wait = Run(attempts_->Take(CallContext(), std::move(allowances), window));
    EXPECT_TRUE(wait.ok()) << wait.error().Message();
    // -1 satisfies neither the "equals 0" nor the "greater than 0" checks of the tests, so a
    // failed call cannot pass for a refusal.
    return wait.ok() ? wait->count() : -1;
  }
  std::shared_ptr<repositories::LoginAttemptRepository> attempts_;
};

TEST_F(LoginAttemptRepositoryTest, TakesFromEveryAllowanceOrFromNone) {
  const Allowance a{"name a", 2}, b{"name b", 2}, c{"name c", 2}, x{"address x", 3};
  EXPECT_EQ(take({a, x}), 0);
  EXPECT_EQ(take({a, x}), 0);
  // a is spent: the wait is one step of its allowance (60 s / 2), and x is not charged.
  const std::int64_t forA = take({a, x});
  // The allowance refills as time passes, so the wait is slightly under a full step; the lower
  // bound leaves one second for the calls made before.
  EXPECT_GT(forA, 29'000);
  EXPECT_LE(forA, 30'000);
  EXPECT_EQ(take({b, x}), 0);
  // x is spent now (three attempts): c waits for x, one step of 20 s, and keeps its own.
  const std::int64_t forX = take({c, x});
  EXPECT_GT(forX, 19'000);
  EXPECT_LE(forX, 20'000);
  // An attempt given back is there to be taken again, from both allowances.
  ASSERT_TRUE(Run(attempts_->GiveBack(CallContext(), {a, x}, seconds(60))).ok());
  EXPECT_EQ(take({c, x}), 0);
  EXPECT_EQ(take({c}), 0) << "c was charged once, not for the refused attempt";
  EXPECT_GT(take({c}), 0);
  EXPECT_EQ(take({a}), 0) << "a had one given back";
  EXPECT_GT(take({a}), 0);
}

TEST_F(LoginAttemptRepositoryTest, KeysAreTakenAsTheyAre) {
  const Allowance odd{"name \"we,ird\" {x} \\ \u00e9", 1};
  // The same key without its last two characters, the space and the accented letter.
  const Allowance near{"name \"we,ird\" {x} \\", 1};
  EXPECT_EQ(take({odd}), 0);
  EXPECT_GT(take({odd}), 0);
  EXPECT_EQ(take({near}), 0) << "a key that differs in its last characters is its own";
  EXPECT_EQ(storedValue("SELECT count(*) FROM login_allowances"), "2");
  // No allowance at all, or only unlimited ones: nothing to take, nothing stored.
  EXPECT_EQ(take({}), 0);
  EXPECT_EQ(take({{"name unlimited", 0}}), 0);
  EXPECT_EQ(storedValue("SELECT count(*) FROM login_allowances"), "2");
  ASSERT_TRUE(Run(attempts_->Forget(CallContext(), odd.key)).ok());
  EXPECT_EQ(take({odd}), 0) << "a forgotten key starts full";
}

TEST_F(LoginAttemptRepositoryTest, AnAllowanceComesBackOverTheWindow) {
  const Allowance quick{"name quick", 2};
  EXPECT_EQ(take({quick}, seconds(1)), 0);
  EXPECT_EQ(take({quick}, seconds(1)), 0);
  const std::int64_t wait = take({quick}, seconds(1));
  EXPECT_GT(wait, 0);
  // Two per second makes a step of 1000 / 2 = 500 ms, the longest wait for one attempt.
  EXPECT_LE(wait, 500);
  std::this_thread::sleep_for(milliseconds(wait + 20));
  EXPECT_EQ(take({quick}, seconds(1)), 0);
}

TEST_F(LoginAttemptRepositoryTest, TakesAtOnceNeverOverspend) {
  // Two handles stand for two instances; each sends its takes at once.
  config::Config config;
  config.DatabaseURL = fresh_->Url();
  SilentLogger logger;
  auto second = OpenStore(config, logger);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  const auto other = NewLoginAttemptRepository((*second)->Handle());
  int pending = 0, taken = 0, refused = 0;
  auto takeOne = [&](repositories::LoginAttemptRepository* repo) -> boost::asio::awaitable<void> {
    std::vector<Allowance> allowances{{"name shared", 10}, {"address y", 100}};
    // With an hour's window a step of the shared name is 3600 / 10 = 360 s, so nothing refills
    // during the test. The address allows 100, more than the 40 takes, so only the name can
    // refuse.
    auto wait = co_await repo->Take(CallContext(), std::move(allowances), seconds(3600));
    if (wait.ok() && wait->count() == 0) ++taken;
    if (wait.ok() && wait->count() > 0) ++refused;
    --pending;
  };
  for (int i = 0; i < 40; ++i) {
    ++pending;
    boost::asio::co_spawn(io_, takeOne(i % 2 == 0 ? attempts_.get() : other.get()),
                          boost::asio::detached);
  }
  while (pending > 0) {
    // An io_context that ran out of work stays stopped, and run_one would return at once without
    // restart.
    io_.restart();
    io_.run_one();
  }
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(refused, 30);
}

TEST_F(LoginAttemptRepositoryTest, RowsOfFullAllowancesAreClearedAsOthersComeIn) {
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(),
                           "INSERT INTO login_allowances SELECT 'name old' || i, now() - interval "
                           "'1 minute' FROM generate_series(1, 100) i")
                  .ok());
  // Sixteen takes must clear 100 old rows, so some take has to remove at least seven. Each new row
  // has one of five charged and is full again only after 60 / 5 = 12 s, so it must stay.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(take({{"name new" + std::to_string(i), 5}}), 0);
  EXPECT_EQ(storedValue("SELECT count(*) FROM login_allowances WHERE key LIKE 'name old%'"), "0");
  EXPECT_EQ(storedValue("SELECT count(*) FROM login_allowances WHERE key LIKE 'name new%'"), "16");
}

}  // namespace
}  // namespace quorrel::postgres

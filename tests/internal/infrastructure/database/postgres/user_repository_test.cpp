/*
 * Runs the user repository against a live PostgreSQL database and checks its answers against the
 * rows themselves. The fixture supplies the repository, the database and helpers that create users
 * or read a value by plain SQL, so a test can look past the repository or change rows behind its
 * back. Several checks rely on a test starting with no users: they expect the first ID to be 1, or
 * query the table without a WHERE clause. Failures are told apart by kind: the domain's own errors
 * for a missing user or a conflict, the database's SQLSTATE for the rest.
 */
#include "platform/pg/sqlstate.hpp"
#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;
using entities::ErrUserNotFound;

using UserRepositoryTest = RepositoryTest;

TEST_F(UserRepositoryTest, CreateFillsIdAndTimesFromTheStoredRow) {
  entities::User first = newUser("alice");
  EXPECT_EQ(first.ID, 1);
  EXPECT_NE(first.CreatedAt, timeutil::ZonedTime());
  EXPECT_EQ(first.CreatedAt.Offset(), 0);
  EXPECT_EQ(first.CreatedAt, first.UpdatedAt);
  // The column's text carries no offset, so "Z" is added to match SqlText. The query has no WHERE
  // clause and relies on alice being the only row, which is why bob is created afterwards.
  EXPECT_EQ(first.CreatedAt.SqlText(), storedValue("SELECT created_at::text FROM users") + "Z");
  EXPECT_EQ(newUser("bob").ID, 2);
}

TEST_F(UserRepositoryTest, LookUpsAreExact) {
  const entities::User alice = newUser("Alice");
  struct Case {
    const char* username;
    bool found;
  };
  // Besides case, these cover blanks and prefixes: "Alice " would match if the comparison ignored
  // trailing blanks, as it does for CHAR(n) columns.
  for (const Case& c : {Case{"Alice", true}, Case{"alice", false}, Case{"ALICE", false},
                        Case{"Alice ", false}, Case{" Alice", false}, Case{"Alic", false}}) {
    auto user = Run(users_->FindByUsername(CallContext(), c.username));
    if (c.found) {
      ASSERT_TRUE(user.ok()) << c.username;
      EXPECT_EQ(user->ID, alice.ID);
    } else {
      ASSERT_FALSE(user.ok()) << c.username;
      EXPECT_TRUE(user.error() == ErrUserNotFound) << user.error().Message();
    }
  }
  auto byEmail = Run(users_->FindByEmail(CallContext(), "Alice@example.com"));
  ASSERT_TRUE(byEmail.ok());
  EXPECT_EQ(byEmail->Username, "Alice");
  EXPECT_EQ(byEmail->Password, alice.Password);  // the hash comes back
  EXPECT_EQ(byEmail->CreatedAt, alice.CreatedAt);
  auto wrongCase = Run(users_->FindByEmail(CallContext(), "alice@example.com"));
  EXPECT_TRUE(!wrongCase.ok() && wrongCase.error() == ErrUserNotFound);

  auto byID = Run(users_->FindByID(CallContext(), alice.ID));
  ASSERT_TRUE(byID.ok());
  EXPECT_EQ(byID->Email, "Alice@example.com");
  auto missing = Run(users_->FindByID(CallContext(), alice.ID + 1));
  EXPECT_TRUE(!missing.ok() && missing.error() == ErrUserNotFound);
}

TEST_F(UserRepositoryTest, TheDatabaseRefusesWhatItCannotStore) {
  newUser("taken");
  struct Case {
    std::string username, email;
    const char* sqlstate;  // nullptr: the domain's conflict, whatever the database said
  };
  // Each case breaks a single rule: the first two repeat one unique value beside a new one, the
  // last two are one character over their column's limit.
  const std::vector<Case> cases = {
      {"taken", "other@example.com", nullptr},              // user name already stored
      {"other", "taken@example.com", nullptr},              // e-mail already stored
      {std::string(51, 'u'), "long@example.com", "22001"},  // VARCHAR(50)
      {"x", std::string(256, 'e'), "22001"},                // VARCHAR(255)
  };
  for (const auto& c : cases) {
    entities::User user;
    user.Username = c.username;
    user.Email = c.email;
    user.Password = "hash";
    auto created = Run(users_->Create(CallContext(), user));
    ASSERT_FALSE(created.ok()) << c.username;
    if (c.sqlstate == nullptr) {
      EXPECT_TRUE(created.error() == entities::ErrUserAlreadyExists) << created.error().Message();
    } else {
      EXPECT_TRUE(HasCode(created.error(), c.sqlstate)) << created.error().Message();
    }
    // A refused insert must not pass for a missing user.
    EXPECT_FALSE(created.error() == ErrUserNotFound);
    EXPECT_EQ(user.ID, 0) << "no ID is assigned";
  }
  // Limits count characters, not bytes: 50 two-byte characters fit.
  std::string wide;
  for (int i = 0; i < 50; ++i)
    wide += "\u00e9";
  EXPECT_GT(newUser(wide).ID, 0);
}

// Only agreement is asserted, not which cases fail: CheckFits, which gets no call context, must
// predict what the insert then does. Names and addresses differ between cases, so no refusal can
// come from a duplicate.
TEST_F(UserRepositoryTest, CheckFitsAgreesWithTheDatabase) {
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
      out += piece;
    return out;
  };
  struct Case {
    std::string username, email, password;
  };
  // "@example.com" is 12 characters, so 243 accented letters make an address of 255 and 244 make
  // 256. In bytes the shorter one is already 498, so a check that counted bytes would disagree
  // with the database.
  const std::vector<Case> cases = {
      {repeat("u", 50), "a@example.com", "hash"},
      {repeat("\u00e9", 50), "b@example.com", "hash"},
      {repeat("u", 51), "c@example.com", "hash"},
      {repeat("\u20ac", 51), "d@example.com", "hash"},
      {"e", repeat("\u00e9", 243) + "@example.com", "hash"},
      {"f", repeat("\u00e9", 244) + "@example.com", "hash"},
      {"g", "g@example.com", repeat("h", 255)},
      {"h", "h@example.com", repeat("h", 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username.substr(0, 4) + " " + c.email.substr(0, 4));
    entities::User user;
    user.Username = c.username;
    user.Email = c.email;
    user.Password = c.password;
    auto fits = users_->CheckFits(user);
    auto created = Run(users_->Create(CallContext(), user));
    // When the two disagree, the message comes from whichever failed: fits if the insert
    // succeeded, created otherwise.
    ASSERT_EQ(fits.ok(), created.ok()) << (created ? fits : created).error().Message();
    if (!fits) {
      EXPECT_EQ(fits.error().Code(), pg::sqlstate::kStringTooLong);
      EXPECT_EQ(fits.error().Code(), created.error().Code()) << created.error().Message();
    }
  }
}

// 3,000,000,000 is above 2,147,483,647, the largest 32-bit signed integer. The lookup must report
// 22003, numeric value out of range, instead of claiming that no such user exists.
TEST_F(UserRepositoryTest, IdentifiersOutsideThe32BitRangeAreTheDatabasesError) {
  auto user = Run(users_->FindByID(CallContext(), 3'000'000'000));
  ASSERT_FALSE(user.ok());
  EXPECT_FALSE(user.error() == ErrUserNotFound);
  EXPECT_TRUE(HasCode(user.error(), "22003")) << user.error().Message();
}

TEST_F(UserRepositoryTest, TimestampsReadBackAsStoredWhateverTheDatabaseTimeZone) {
  const entities::User user = newUser("clock");
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(),
                           "UPDATE users SET created_at = '2024-03-05 "
                           "16:39:28.123456', updated_at = '2024-03-05 16:39:28'")
                  .ok());
  // If the session's zone leaked into the reading, New York would move these March times by five
  // hours and Kolkata by five and a half.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    ASSERT_TRUE(pgtest::Exec(pgtest::AdminUrl(),
                             "ALTER DATABASE " + fresh_->Name() + " SET timezone = '" + zone + "'")
                    .ok());
    connect(fresh_->Url());  // new connections take the database's setting
    auto found = Run(users_->FindByID(CallContext(), user.ID));
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->CreatedAt.Rfc3339(), "2024-03-05T16:39:28.123456Z") << zone;
    EXPECT_EQ(found->UpdatedAt.Rfc3339(), "2024-03-05T16:39:28Z") << zone;
  }
}

TEST_F(UserRepositoryTest, UpdateAndDeleteActOnExistingUsersOnly) {
  entities::User user = newUser("before");
  newCounter(user.ID, "goes with its user");
  // Backdating makes the later UpdatedAt check meaningful: a row that Update left unstamped would
  // still say 2020, earlier than CreatedAt.
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE users SET updated_at = '2020-01-01'").ok());
  user.Username = "after";
  user.Email = "after@example.com";
  ASSERT_TRUE(Run(users_->Update(CallContext(), user)).ok());
  auto found = Run(users_->FindByID(CallContext(), user.ID));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Username, "after");
  EXPECT_EQ(found->Email, "after@example.com");
  EXPECT_GT(found->UpdatedAt, found->CreatedAt);

  // The ghost shares its name and e-mail with the stored user, yet the answer must be "not found"
  // and not a conflict, since no row has its ID.
  entities::User ghost = user;
  ghost.ID = user.ID + 100;
  auto updated = Run(users_->Update(CallContext(), ghost));
  EXPECT_TRUE(!updated.ok() && updated.error() == ErrUserNotFound);

  ASSERT_TRUE(Run(users_->Delete(CallContext(), user.ID)).ok());
  // Deleting the user must take its counter along; that counter was the only one, so the whole
  // table is empty.
  EXPECT_EQ(storedValue("SELECT count(*) FROM counters"), "0");
  auto again = Run(users_->Delete(CallContext(), user.ID));
  EXPECT_TRUE(!again.ok() && again.error() == ErrUserNotFound);
}

}  // namespace
}  // namespace quorrel::postgres

/*
 * Exercises registration, login, password change, account deletion and user look-up through a
 * service wired to in-memory fakes, then CachedTokenCheck over the same fake store. The fakes
 * record what they were asked and can be told to fail, so tests check the order and number of
 * steps as well as results. Each fixture test starts with one user, alice with id 1, and changes
 * the fakes through pointers it shares with the service. Fake hashes and tokens are readable text,
 * which lets expected values be written out in full.
 */
#include "internal/usecase/auth/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/entities/errors.hpp"
#include "internal/usecase/auth/token_check.hpp"
#include "tests/support/async/run.hpp"

namespace quorrel::auth {
namespace {

using base::CallContext;
using base::Error;
using base::Result;
using boost::asio::awaitable;
using entities::User;
using testing::RunSync;

// Users in memory, matched exactly; `failure`, when set, is returned by every look-up. E-mail
// addresses longer than 20 bytes do not fit.
class FakeUserRepository : public repositories::UserRepository {
 public:
  // A member, so that a test can compare the error it gets back with the very one CheckFits
  // returns.
  const Error tooWide = Error::New("value too long");
  std::vector<User> users;
  std::optional<Error> failure;
  std::optional<Error> createFailure;
  // Names of the methods called, in order. Tests compare the whole list; CheckFits, Update and
  // GetSettings leave no entry, so a width check does not show up in it.
  std::vector<std::string> calls;

  // Fills in the caller's user through the reference, which is how the new id and times reach the
  // response. The id is the number of stored users plus one, so the first registration beside
  // alice gets 2. Duplicates are not looked for here: refusing them is left to the look-ups made
  // before.
  awaitable<Result<void>> Create(CallContext, User& user) override {
    calls.push_back("Create");
    if (createFailure) co_return *createFailure;
    user.ID = static_cast<std::int64_t>(users.size()) + 1;
    user.CreatedAt = user.UpdatedAt = entities::ZonedTime::FromUnix(1'700'000'000);
    users.push_back(user);
    co_return Result<void>{};
  }
  Result<void> CheckFits(const User& user) const override {
    // Counts bytes: 20 still fit, 21 do not.
    if (user.Email.size() > 20) return tooWide;
    return {};
  }
  awaitable<Result<void>> Delete(CallContext, std::int64_t id) override {
    calls.push_back("Delete");
    if (failure) co_return *failure;
    // erase_if returns how many users it removed, and zero is how an unknown id is recognised.
    const auto removed = std::erase_if(users, [&](const User& u) { return u.ID == id; });
    if (removed == 0) co_return entities::ErrUserNotFound;
    co_return Result<void>{};
  }
  awaitable<Result<User>> FindByEmail(CallContext, std::string email) override {
    calls.push_back("FindByEmail");
    co_return find([&](const User& u) { return u.Email == email; });
  }
  awaitable<Result<User>> FindByID(CallContext, std::int64_t id) override {
    calls.push_back("FindByID");
    co_return find([&](const User& u) { return u.ID == id; });
  }
  awaitable<Result<User>> FindByUsername(CallContext, std::string username) override {
    calls.push_back("FindByUsername");
    co_return find([&](const User& u) { return u.Username == username; });
  }
  awaitable<Result<void>> Update(CallContext, User) override { co_return Result<void>{}; }
  // Zones the store knows; the stored zone of each user id.
  std::set<std::string> knownZones{"UTC", "Asia/Tokyo"};
  std::map<std::int64_t, std::string> zones;
  awaitable<Result<bool>> IsKnownTimeZone(CallContext, std::string zone) override {
    calls.push_back("IsKnownTimeZone");
    if (failure) co_return *failure;
    co_return knownZones.count(zone) > 0;
  }
  // A user without a stored zone, even an id that does not exist, gets UTC rather than an error.
  awaitable<Result<entities::UserSettings>> GetSettings(CallContext, std::int64_t id) override {
    if (failure) co_return *failure;
    auto it = zones.find(id);
    co_return entities::UserSettings{it == zones.end() ? "UTC" : it->second};
  }
  awaitable<Result<void>> SetTimeZone(CallContext, std::int64_t id, std::string zone) override {
    calls.push_back("SetTimeZone");
    // The zone is checked before the map is touched, so a refused one leaves the user's earlier
    // zone in place.
    if (!knownZones.count(zone)) co_return entities::ErrUnknownTimeZone;
    zones[id] = zone;
    co_return Result<void>{};
  }
  // Replaces the hash and the valid-from second in one step with no suspension between them, so a
  // reader cannot see a new password with the old second.
  awaitable<Result<void>> UpdatePassword(CallContext, std::int64_t id, std::string hash,
                                         std::int64_t validFrom) override {
    calls.push_back("UpdatePassword");
    if (failure) co_return *failure;
    for (auto& u : users) {
      if (u.ID != id) continue;
      u.Password = std::move(hash);
      u.TokensValidFrom = validFrom;
      co_return Result<void>{};
    }
    co_return entities::ErrUserNotFound;
  }
  awaitable<Result<std::int64_t>> FindTokensValidFrom(CallContext, std::int64_t id) override {
    calls.push_back("FindTokensValidFrom");
    // Going through find gives this read the same outcomes as the other look-ups: the set failure
    // first, then ErrUserNotFound for a deleted user.
    auto found = find([&](const User& u) { return u.ID == id; });
    if (!found) co_return found.error();
    co_return found->TokensValidFrom;
  }

 private:
  // A set failure wins before any user is compared, so it shows even for a user who exists. A
  // match is returned as a copy, so a caller that blanks the password or outlives a removal does
  // not touch the stored user.
  template <typename Match>
  Result<User> find(Match match) const {
    if (failure) return *failure;
    for (const auto& u : users) {
      if (match(u)) return u;
    }
    return entities::ErrUserNotFound;
  }
};

// "hash:" + password; refuses passwords longer than 72 bytes as the real one does.
class FakePasswordService : public security::PasswordService {
 public:
  // The interface's methods are const, so the counters and the log have to be mutable to record
  // calls.
  mutable int hashes = 0;
  mutable int checks = 0;
  // One entry per check or hash, in call order, holding the queue name that was passed.
  mutable std::vector<std::string> queues;
  // Runs while a check is under way, as another request would.
  std::function<void()> duringCheck;
  awaitable<bool> CheckPasswordHash(std::string password, std::string hash,
                                    std::string queue) const override {
    queues.push_back(queue);
    ++checks;
    // The hash was passed by value, so whatever the hook does to the stored user cannot change the
    // outcome of this check; the caller has to notice the change itself.
    if (duringCheck) duringCheck();
    co_return !hash.empty() && hash == "hash:" + password;
  }
  awaitable<Result<std::string>> HashPassword(std::string password,
                                              std::string queue) const override {
    queues.push_back(queue);
    // Counted before the length test, so a refused password counts as an attempt too.
    ++hashes;
    if (password.size() > 72) co_return Error::New("password too long");
    co_return "hash:" + password;
  }
};

class FakeJWTService : public security::JWTService {
 public:
  std::optional<Error> failure;
  // "token:<id>:<name>", followed by ":<second>" when issued no earlier than a given second.
  Result<std::string> GenerateToken(std::int64_t userID, std::string_view username,
                                    std::int64_t issuedNoEarlierThan) const override {
    if (failure) return *failure;
    std::string token = "token:" + std::to_string(userID) + ":" + std::string(username);
    // Zero adds no suffix: id 1 gives "token:1:alice", while a given second of 1000 gives
    // "token:1:alice:1000".
    if (issuedNoEarlierThan != 0) token += ":" + std::to_string(issuedNoEarlierThan);
    return token;
  }
  Result<security::TokenClaims> ValidateToken(std::string_view) const override {
    return Error::New("not used");
  }
};

class AuthServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeUserRepository> repo_ = std::make_shared<FakeUserRepository>();
  std::shared_ptr<FakePasswordService> passwords_ = std::make_shared<FakePasswordService>();
  std::shared_ptr<FakeJWTService> tokens_ = std::make_shared<FakeJWTService>();
  // Members are initialised in the order they are declared, so this has to come after the three
  // fakes it is built from.
  std::shared_ptr<AuthService> service_ = NewAuthService(repo_, passwords_, tokens_);

  void SetUp() override {
    // Fields left out keep their defaults; ChangePassword relies on TokensValidFrom starting at 0.
    repo_->users.push_back(User{1, "alice", "alice@example.com", "hash:secret1", {}, {}});
  }
  Result<AuthResponse> registerUser(std::string name, std::string email, std::string password) {
    return RunSync(service_->Register(CallContext(), RegisterRequest{name, email, password}));
  }
  Result<AuthResponse> login(std::string name, std::string password) {
    return RunSync(service_->Login(CallContext(), LoginRequest{name, password}));
  }
};

TEST_F(AuthServiceTest, RegisterStoresHashAndReturnsTokenWithoutPassword) {
  auto result = registerUser("bob", "bob@example.com", "secret2");
  ASSERT_TRUE(result) << result.error().Message();
  // The 2 is the id handed out by Create, so the token has to be made after the user is stored.
  EXPECT_EQ(result->Token, "token:2:bob");
  EXPECT_EQ(result->User.ID, 2);
  EXPECT_EQ(result->User.Username, "bob");
  // Only the returned copy loses its hash; the stored user checked below keeps it.
  EXPECT_TRUE(result->User.Password.empty());
  EXPECT_NE(result->User.CreatedAt, timeutil::ZonedTime());
  ASSERT_EQ(repo_->users.size(), 2u);
  EXPECT_EQ(repo_->users[1].Password, "hash:secret2");
}

TEST_F(AuthServiceTest, RegisterConflictsAndFailures) {
  struct Case {
    const char* name;
    std::string username, email, password;
    std::optional<Error> lookupFailure;
    const Error* expected;  // nullptr: the look-up failure itself
    std::vector<std::string> calls;
  };
  const Error dbDown = Error::New("connection refused");
  // Together the cases fix the order: name look-up, width check, e-mail look-up. The long address
  // has 27 bytes against the fake's limit of 20, so it stops after FindByUsername, and a taken
  // name is reported before the width is considered.
  const std::vector<Case> cases = {
      {"taken name, e-mail never looked at",
       "alice",
       "new@example.com",
       "secret2",
       {},
       &entities::ErrUserAlreadyExists,
       {"FindByUsername"}},
      {"taken e-mail",
       "carol",
       "alice@example.com",
       "secret2",
       {},
       &entities::ErrUserAlreadyExists,
       {"FindByUsername", "FindByEmail"}},
      {"e-mail too wide to store: refused before its look-up",
       "carol",
       "carol-at-length@example.com",
       "secret2",
       {},
       &repo_->tooWide,
       {"FindByUsername"}},
      {"taken name still wins over a too wide e-mail",
       "alice",
       "carol-at-length@example.com",
       "secret2",
       {},
       &entities::ErrUserAlreadyExists,
       {"FindByUsername"}},
      {"look-up failure passed up",
       "carol",
       "c@example.com",
       "secret2",
       dbDown,
       nullptr,
       {"FindByUsername"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo_->calls.clear();
    // Assigned in each case, so an empty value also clears a failure left by the case before.
    repo_->failure = c.lookupFailure;
    auto result = registerUser(c.username, c.email, c.password);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == (c.expected ? *c.expected : dbDown));
    EXPECT_EQ(repo_->calls, c.calls);
    EXPECT_EQ(repo_->users.size(), 1u);
  }
  // Counted over all the cases: a registration that is going to be refused must not reach the
  // hashing.
  EXPECT_EQ(passwords_->hashes, 0);
}

TEST_F(AuthServiceTest, RegisterComparesNamesAndEmailsExactly) {
  EXPECT_TRUE(registerUser("Alice", "ALICE@example.com", "secret2"));
  EXPECT_EQ(repo_->users.size(), 2u);
}

TEST_F(AuthServiceTest, RegisterHashFailureStoresNothing) {
  auto result = registerUser("dave", "dave@example.com", std::string(73, 'x'));
  // The password is one byte over the fake's limit of 72, and the unchanged user count shows that
  // hashing comes before Create.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "password too long");
  EXPECT_EQ(repo_->users.size(), 1u);
}

TEST_F(AuthServiceTest, RegisterTokenFailureKeepsTheAccount) {
  tokens_->failure = Error::New("signing failed");
  auto result = registerUser("erin", "erin@example.com", "secret2");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error() == *tokens_->failure);
  // The user is stored before the token is signed and is not removed again, so the caller sees an
  // error although the account exists.
  EXPECT_EQ(repo_->users.size(), 2u);
}

TEST_F(AuthServiceTest, LoginOutcomes) {
  struct Case {
    const char* name;
    std::string username, password;
    bool databaseDown;
    bool ok;
  };
  // Every outcome but a database failure costs one password check, so that an unknown name
  // takes as long as a known one; a database failure is not the caller's wrong credentials.
  const std::vector<Case> cases = {
      {"right password", "alice", "secret1", false, true},
      {"wrong password", "alice", "secret2", false, false},
      {"unknown user", "nobody", "secret1", false, false},
      {"unknown user with the hash's own text", "nobody", "", false, false},
      {"e-mail is not a user name", "alice@example.com", "secret1", false, false},
      {"name differs in case", "Alice", "secret1", false, false},
      {"database down", "alice", "secret1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh in each case, so only the database case sees a failure.
    repo_->failure =
        c.databaseDown ? std::optional(Error::New("connection refused")) : std::nullopt;
    passwords_->checks = 0;
    auto result = login(c.username, c.password);
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(passwords_->checks, c.databaseDown ? 0 : 1);
    if (c.ok) {
      EXPECT_EQ(result->Token, "token:1:alice");
      EXPECT_EQ(result->User.Email, "alice@example.com");
      EXPECT_TRUE(result->User.Password.empty());
    } else {
      // An unknown name and a wrong password give the same error, so the answer does not tell
      // which names exist.
      EXPECT_TRUE(result.error() == (c.databaseDown ? entities::ErrCredentialsUnchecked
                                                    : entities::ErrInvalidCredentials));
    }
  }
}

TEST_F(AuthServiceTest, LoginIssuesTokensNoEarlierThanTheUsersValidFrom) {
  // A second far ahead of the present clock, so a token dated by the clock alone would come before
  // it. The suffix shows that login hands the stored value to GenerateToken.
  repo_->users[0].TokensValidFrom = 4'102'444'800;
  auto result = login("alice", "secret1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Token, "token:1:alice:4102444800");
}

TEST_F(AuthServiceTest, ALoginWhosePasswordChangedOrAccountWentMeanwhileFails) {
  // The password itself matches, since the hook runs after the hash was passed in. The login can
  // fail only by looking at the user again after the check and finding a different second.
  passwords_->duringCheck = [&] { repo_->users[0].TokensValidFrom = 4'102'444'800; };
  auto changed = login("alice", "secret1");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error() == entities::ErrInvalidCredentials);

  // Alice still carries the second set above, which this login reads at its start, so the removal
  // is the only change it meets. It gets the same error as a wrong password, not ErrUserNotFound.
  passwords_->duringCheck = [&] { repo_->users.clear(); };
  auto gone = login("alice", "secret1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error() == entities::ErrInvalidCredentials);
}

TEST_F(AuthServiceTest, ChangePassword) {
  const std::int64_t before =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto wrong = RunSync(service_->ChangePassword(CallContext(), 1, {"secret9", "newsecret"}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error() == entities::ErrInvalidCredentials);
  EXPECT_EQ(repo_->users[0].Password, "hash:secret1");

  // The current password is right here, so the refusal comes from hashing the new one; neither the
  // hash nor the valid-from second may have moved.
  auto tooLong =
      RunSync(service_->ChangePassword(CallContext(), 1, {"secret1", std::string(73, 'x')}));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Message(), "password too long");
  EXPECT_EQ(repo_->users[0].Password, "hash:secret1");
  EXPECT_EQ(repo_->users[0].TokensValidFrom, 0);

  auto missing = RunSync(service_->ChangePassword(CallContext(), 42, {"secret1", "newsecret"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error() == entities::ErrUserNotFound);

  auto changed = RunSync(service_->ChangePassword(CallContext(), 1, {"secret1", "newsecret"}));
  ASSERT_TRUE(changed) << changed.error().Message();
  // A reference into the vector, good until the end because the logins below neither add nor
  // remove users.
  const User& stored = repo_->users[0];
  EXPECT_EQ(stored.Password, "hash:newsecret");
  // Later than every token issued so far, and the fresh token is issued from that second.
  EXPECT_GT(stored.TokensValidFrom, before);
  // Allows for the clock ticking over during the test. If it reads 100.9 at the start, before is
  // 100; a change made at 101.1 that stores the following second gives 102.
  EXPECT_LE(stored.TokensValidFrom, before + 2);
  EXPECT_EQ(changed->Token, "token:1:alice:" + std::to_string(stored.TokensValidFrom));
  EXPECT_TRUE(changed->User.Password.empty());
  EXPECT_EQ(changed->User.Username, "alice");
  EXPECT_TRUE(login("alice", "newsecret"));
  EXPECT_FALSE(login("alice", "secret1"));
}

TEST_F(AuthServiceTest, DeleteAccount) {
  auto wrong = RunSync(service_->DeleteAccount(CallContext(), 1, {"secret9"}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error() == entities::ErrInvalidCredentials);
  EXPECT_EQ(repo_->users.size(), 1u);

  auto deleted = RunSync(service_->DeleteAccount(CallContext(), 1, {"secret1"}));
  ASSERT_TRUE(deleted) << deleted.error().Message();
  // The name has to be taken from the user before the removal, since afterwards the store no
  // longer has it.
  EXPECT_EQ(*deleted, "alice");
  EXPECT_TRUE(repo_->users.empty());

  auto again = RunSync(service_->DeleteAccount(CallContext(), 1, {"secret1"}));
  ASSERT_FALSE(again);
  // With the user gone there is no hash to compare with, so even the former password yields
  // ErrUserNotFound.
  EXPECT_TRUE(again.error() == entities::ErrUserNotFound);
}

TEST_F(AuthServiceTest, PasswordWorkWaitsInTheQueueOfTheCallersOrigin) {
  const CallContext fromClient = CallContext().WithOrigin("203.0.113.9");
  ASSERT_TRUE(RunSync(service_->Login(fromClient, LoginRequest{"alice", "secret1"})));
  ASSERT_TRUE(
      RunSync(service_->Register(fromClient, RegisterRequest{"zed", "z@example.com", "pw1234"})));
  ASSERT_TRUE(login("alice", "secret1"));
  // One entry per request: login checks once and registration hashes once, both under the caller's
  // origin. The last login has no origin and so uses the queue with the empty name.
  EXPECT_EQ(passwords_->queues, (std::vector<std::string>{"203.0.113.9", "203.0.113.9", ""}));
}

TEST_F(AuthServiceTest, GetCurrentUser) {
  auto found = RunSync(service_->GetCurrentUser(CallContext(), 1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Username, "alice");
  EXPECT_TRUE(found->Password.empty());

  auto missing = RunSync(service_->GetCurrentUser(CallContext(), 42));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error() == entities::ErrUserNotFound);

  const Error down = Error::New("connection refused");
  repo_->failure = down;
  auto failed = RunSync(service_->GetCurrentUser(CallContext(), 1));
  ASSERT_FALSE(failed);
  // The store's error comes through unchanged here, whereas login turns it into
  // ErrCredentialsUnchecked.
  EXPECT_TRUE(failed.error() == down);
}

TEST(CachedTokenCheck, RefusesTokensOfUsersGoneOrIssuedBeforeTheirValidFrom) {
  auto repo = std::make_shared<FakeUserRepository>();
  // The last value is TokensValidFrom: 1000 for alice, and 0 for bob, whose tokens have no lower
  // bound.
  repo->users.push_back(User{1, "alice", "a@example.com", "hash:x", {}, {}, "", 1000});
  repo->users.push_back(User{2, "bob", "b@example.com", "hash:y", {}, {}, "", 0});
  CachedTokenCheck check(repo, std::chrono::hours(1));
  struct Case {
    const char* name;
    std::int64_t userID, issuedAt;
    bool accepted;
  };
  // A token passes when its second is not below the user's: 1000 against 1000 is accepted, 999 is
  // not. A missing issue time counts as 0, which passes for bob but not for alice, and an unknown
  // user is refused at any second.
  const Case cases[] = {
      {"issued in the second tokens are valid from", 1, 1000, true},
      {"issued later", 1, 5000, true},
      {"issued a second before", 1, 999, false},
      {"no iat, after a change", 1, 0, false},
      {"never changed", 2, 0, true},
      {"no such user", 3, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunSync(check.Accepts(CallContext(), c.userID, c.issuedAt)), c.accepted);
    // Now known without storage, with the same answer.
    EXPECT_EQ(check.AcceptsKnown(c.userID, c.issuedAt), std::optional<bool>(c.accepted));
  }
  // Six cases over three ids: the absence of user 3 is kept as well, otherwise AcceptsKnown could
  // not have answered for it.
  EXPECT_EQ(repo->calls.size(), 3u) << "one read per user";
}

TEST(CachedTokenCheck, ReadsAgainOnceItsValueIsOlderThanItsAge) {
  auto repo = std::make_shared<FakeUserRepository>();
  repo->users.push_back(User{1, "alice", "a@example.com", "hash:x", {}, {}, "", 0});
  CachedTokenCheck check(repo, std::chrono::milliseconds(50));
  EXPECT_TRUE(RunSync(check.Accepts(CallContext(), 1, 100)));
  // A password change elsewhere: seen once the kept value is too old.
  repo->users[0].TokensValidFrom = 200;
  // Still the old answer, although 100 now lies before the stored 200: the kept value is used
  // while it is younger than 50 ms, so a change elsewhere takes effect with that delay.
  EXPECT_EQ(check.AcceptsKnown(1, 100), std::optional<bool>(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // The 60 ms sleep outlasts the 50 ms age. An aged value gives no answer at all rather than the
  // old one, which sends the caller to Accepts for a new read.
  EXPECT_EQ(check.AcceptsKnown(1, 100), std::nullopt);
  EXPECT_FALSE(RunSync(check.Accepts(CallContext(), 1, 100)));
  // Deleted elsewhere.
  repo->users.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // 300 is later than the 200 stored before, so the refusal can only come from the user being
  // gone.
  EXPECT_FALSE(RunSync(check.Accepts(CallContext(), 1, 300)));
}

TEST(CachedTokenCheck, AcceptsWithoutKeepingAnythingWhenStorageFails) {
  auto repo = std::make_shared<FakeUserRepository>();
  repo->failure = Error::New("connection refused");
  CachedTokenCheck check(repo, std::chrono::hours(1));
  EXPECT_TRUE(RunSync(check.Accepts(CallContext(), 1, 100)));
  // No value is kept from the failed read. With an age of one hour, a kept acceptance would still
  // be answering for this user below, after storage has come back.
  EXPECT_EQ(check.AcceptsKnown(1, 100), std::nullopt);
  // Storage back: the user does not exist after all.
  repo->failure.reset();
  EXPECT_FALSE(RunSync(check.Accepts(CallContext(), 1, 100)));
}

TEST(CachedTokenCheck, TwoChecksKeepTheirOwnValues) {
  auto first = std::make_shared<FakeUserRepository>();
  auto second = std::make_shared<FakeUserRepository>();
  first->users.push_back(User{1, "alice", "a@example.com", "hash:x", {}, {}, "", 0});
  CachedTokenCheck one(first, std::chrono::hours(1)), two(second, std::chrono::hours(1));
  EXPECT_TRUE(RunSync(one.Accepts(CallContext(), 1, 100)));
  // The second store is empty, so the same user id must be refused here despite the first check's
  // acceptance.
  EXPECT_FALSE(RunSync(two.Accepts(CallContext(), 1, 100)));
  // Asked again last, to show that the other check's refusal did not replace this one's kept
  // value.
  EXPECT_EQ(one.AcceptsKnown(1, 100), std::optional<bool>(true));
}

}  // namespace
}  // namespace quorrel::auth

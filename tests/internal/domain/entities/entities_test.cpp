/*
 * Pins down the rules and the JSON form of the domain records: users, counters, counter entries,
 * daily statistics and settings. Validation returns the first failing rule as one of the shared
 * error constants, which are told apart by identity and not by their text. Time zone names are
 * checked for form alone. The encoding tests compare whole JSON texts, so a change in field order,
 * escaping or time format fails them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/domain/entities/counter.hpp"
#include "internal/domain/entities/errors.hpp"
#include "internal/domain/entities/user.hpp"
#include "platform/json/encode.hpp"

namespace quorrel::entities {
namespace {

// 2024-03-05T16:39:28.12Z
const ZonedTime kSample = ZonedTime::FromCivil({2024, 3, 5, 16, 39, 28, 120'000'000});

// A good result gives empty text, so it can be compared in the same way as a failed one.
std::string errorText(const base::Result<void>& r) {
  return r.ok() ? "" : r.error().Message();
}

TEST(DomainErrorsTest, DistinctConstantsWithTheirTexts) {
  // Pointers and not copies, so the loops below can tell by address whether two rows are the same
  // constant.
  const std::pair<const base::Error*, const char*> all[] = {
      {&ErrInvalidUsername, "username is required"},
      {&ErrInvalidEmail, "email is required"},
      {&ErrInvalidPassword, "password is required"},
      {&ErrInvalidCounterName, "counter name is required"},
      {&ErrInvalidUserID, "invalid user ID"},
      {&ErrInvalidCounterID, "invalid counter ID"},
      {&ErrInvalidEntryValue, "entry value cannot be zero"},
      {&ErrUserNotFound, "user not found"},
      {&ErrCounterNotFound, "counter not found"},
      {&ErrUserAlreadyExists, "user already exists"},
      {&ErrInvalidCredentials, "invalid credentials"},
      {&ErrUnknownTimeZone, "unknown time zone"},
  };
  for (const auto& [error, text] : all) {
    EXPECT_EQ(error->Message(), text);
    // Compares all 144 ordered pairs: two constants are equal exactly when they are the same
    // object, which would catch one defined as a copy of another.
    for (const auto& [other, otherText] : all)
      EXPECT_EQ(*error == *other, error == other) << text << " / " << otherText;
  }
  // Identity, not text: a look-alike is a different error.
  EXPECT_FALSE(base::Error::New("counter not found") == ErrCounterNotFound);
  EXPECT_FALSE(base::Error::New("counter not found").Is(ErrCounterNotFound));
  // Copying keeps the identity, so an error handed on by value can still be matched against its
  // constant.
  const base::Error copy = ErrCounterNotFound;
  EXPECT_TRUE(copy.Is(ErrCounterNotFound));
}

TEST(ValidateTest, FirstFailingTestDecides) {
  struct UserCase {
    User user;
    const base::Error* error;
  };
  // Username is tested before email, and email before password. A null error means the user is
  // valid. Single spaces pass in all three fields, so validation looks for empty text and does not
  // trim.
  const UserCase users[] = {
      {User{}, &ErrInvalidUsername},
      {User{0, "ann", "", "", {}, {}}, &ErrInvalidEmail},
      {User{0, "ann", "a@b.c", "", {}, {}}, &ErrInvalidPassword},
      {User{0, "", "a@b.c", "hash", {}, {}}, &ErrInvalidUsername},
      {User{0, " ", " ", " ", {}, {}}, nullptr},
  };
  for (const UserCase& c : users) {
    const auto r = c.user.Validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error() == *c.error) << r.error().Message();
    }
  }

  struct CounterCase {
    std::string name;
    std::int64_t userID;
    const base::Error* error;
  };
  // The name is tested before the user id, so an empty name with id 0 reports the name. Zero and
  // negative ids are both refused.
  const CounterCase counters[] = {
      {"", 0, &ErrInvalidCounterName},
      {"", 5, &ErrInvalidCounterName},
      {"steps", 0, &ErrInvalidUserID},
      {"steps", -1, &ErrInvalidUserID},
      {" ", 1, nullptr},
  };
  for (const CounterCase& c : counters) {
    Counter counter;
    counter.Name = c.name;
    counter.UserID = c.userID;
    // The record with statistics must validate like the plain counter; the total of 99 has no part
    // in it.
    CounterWithStats withStats;
    withStats.Name = c.name;
    withStats.UserID = c.userID;
    withStats.TotalValue = 99;
    for (const auto& r : {counter.Validate(), withStats.Validate()}) {
      if (c.error == nullptr) {
        EXPECT_TRUE(r.ok());
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error() == *c.error) << r.error().Message();
      }
    }
  }

  struct EntryCase {
    std::int64_t counterID;
    std::int64_t value;
    const base::Error* error;
  };
  // The counter id is tested before the value, so {0, 0} reports the id. A value of -5 is allowed,
  // since only zero is refused.
  const EntryCase entries[] = {
      {0, 0, &ErrInvalidCounterID},
      {-3, 5, &ErrInvalidCounterID},
      {4, 0, &ErrInvalidEntryValue},
      {4, -5, nullptr},
      {1, 1, nullptr},
  };
  for (const EntryCase& c : entries) {
    CounterEntry entry;
    entry.CounterID = c.counterID;
    entry.Value = c.value;
    const auto r = entry.Validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error() == *c.error) << r.error().Message();
    }
  }
}

TEST(TimeZoneNameTest, OnlyNamesThatCanBeZonesPass) {
  struct Case {
    std::string name;
    bool passes;
  };
  // The length limit is inclusive. Empty path parts, dots, a leading dash, commas, angle brackets,
  // spaces and non-ASCII bytes are refused. The last name is built with an explicit length of 13
  // to keep its final NUL; without the length the string would end at "Europe/Paris" and pass.
  const std::vector<Case> cases = {
      {"Europe/Paris", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+5", true},
      {"Etc/GMT-14", true},
      {"UTC", true},
      {"EST5EDT", true},
      {"America/Port-au-Prince", true},
      {std::string(kMaxTimeZoneLength, 'a'), true},
      {std::string(kMaxTimeZoneLength + 1, 'a'), false},
      {"", false},
      {"/Europe/Paris", false},
      {"Europe//Paris", false},
      {"Europe/Paris/", false},
      {"Europe/../etc/passwd", false},
      {"-c/x", false},
      {"Europe/Paris,M3.2.0", false},
      {"<+05>-5", false},
      {"Europe/Par is", false},
      {"Europe/Par\xC3\xADs", false},
      {std::string("Europe/Paris\0", 13), false},
  };
  for (const auto& c : cases) {
    const auto checked = CheckTimeZoneName(c.name);
    EXPECT_EQ(checked.ok(), c.passes) << c.name;
    if (!checked) {
      // Whatever is wrong with the name, the caller gets the same error.
      EXPECT_TRUE(checked.error() == ErrUnknownTimeZone) << c.name;
    }
  }
}

TEST(ClearPasswordTest, EmptiesOnlyThePassword) {
  User u{3, "ann", "a@b.c", "$2a$14$hash", kSample, kSample};
  u.ClearPassword();
  EXPECT_EQ(u.Password, "");
  EXPECT_EQ(u.Username, "ann");
  // A cleared user no longer validates, so the password must be cleared only after any validation.
  EXPECT_EQ(errorText(u.Validate()), "password is required");
}

TEST(EncodingTest, ExactBytesOfEachRecord) {
  // In() changes the offset and not the instant: 16:39:28.12 UTC is written as 19:39:28.12+03:00.
  // The password hash is set here so that the expected text shows it is left out.
  const User user{3, "ann", "a@b.c", "$2a$14$secret-hash", kSample, kSample.In(3 * 3600)};
  EXPECT_EQ(*json::Encode(user),
            R"({"id":3,"username":"ann","email":"a@b.c","created_at":"2024-03-05T16:39:28.12Z",)"
            R"("updated_at":"2024-03-05T19:39:28.12+03:00"})");

  const Counter counter{7, 3, "a<b & c>", "", {}, kSample};
  EXPECT_EQ(*json::Encode(counter),
            R"({"id":7,"user_id":3,"name":"a\u003cb \u0026 c\u003e","description":"",)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"2024-03-05T16:39:28.12Z"})");

  CounterWithStats stats;
  // Assigns just the counter part, leaving the statistics to be set one by one. They are written
  // after the counter's own fields in the same flat object.
  static_cast<Counter&>(stats) = Counter{7, 3, "steps", "daily\nwalk", kSample, kSample};
  stats.TotalValue = -12;
  stats.TodayValue = 1;
  stats.WeekValue = 2;
  stats.MonthValue = 3;
  stats.EntryCount = 4;
  EXPECT_EQ(*json::Encode(stats),
            R"({"id":7,"user_id":3,"name":"steps","description":"daily\nwalk",)"
            R"("created_at":"2024-03-05T16:39:28.12Z","updated_at":"2024-03-05T16:39:28.12Z",)"
            R"("total_value":-12,"today_value":1,"week_value":2,"month_value":3,"entry_count":4})");

  // Midnight UTC seen from five hours west is 19:00 on the day before, so the date field shows the
  // 9th and not the 10th.
  const ZonedTime midnight = ZonedTime::FromCivil({2025, 10, 10, 0, 0, 0, 0});
  const CounterEntry entry{11, 7, -5, midnight.In(-5 * 3600), kSample};
  EXPECT_EQ(*json::Encode(entry),
            R"({"id":11,"counter_id":7,"value":-5,"date":"2025-10-09T19:00:00-05:00",)"
            R"("created_at":"2024-03-05T16:39:28.12Z"})");

  // A total of zero is written and not dropped.
  EXPECT_EQ(*json::Encode(DailyStat{midnight, 0}), R"({"date":"2025-10-10T00:00:00Z","total":0})");

  EXPECT_EQ(*json::Encode(UserSettings{"Asia/Tokyo"}), R"({"time_zone":"Asia/Tokyo"})");
  User zoned = user;
  zoned.TimeZone = "Asia/Tokyo";
  EXPECT_EQ(*json::Encode(zoned), *json::Encode(user)) << "the zone is not part of the user";
}

TEST(EncodingTest, ListsAreArraysOrNullWhenAbsent) {
  // A list that was never given a vector encodes as null, not as an empty array, so readers of the
  // JSON must accept both forms.
  EXPECT_EQ(*json::Encode(CounterWithStatsList()), "null");
  EXPECT_EQ(*json::Encode(CounterEntryList()), "null");
  EXPECT_EQ(*json::Encode(DailyStatList()), "null");
  const ZonedTime day = ZonedTime::FromCivil({2024, 1, 2, 0, 0, 0, 0});
  // Two rows with the same day stay separate and in their order; encoding neither merges nor
  // sorts.
  const DailyStatList stats(std::vector<DailyStat>{{day, 5}, {day, -1}});
  EXPECT_EQ(
      *json::Encode(stats),
      R"([{"date":"2024-01-02T00:00:00Z","total":5},{"date":"2024-01-02T00:00:00Z","total":-1}])");
}

}  // namespace
}  // namespace quorrel::entities

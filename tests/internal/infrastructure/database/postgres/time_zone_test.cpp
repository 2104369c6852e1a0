// Each user's own calendar: the day a zone is on at an instant, which names are zones, a stored
// zone the server no longer knows, and the repositories' reads and writes for users east and
// west of UTC.

#include <mutex>
#include <string>
#include <vector>

#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"
#include "tests/support/zones/local_date.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;
using test_support::LocalDate;
using test_support::LocalDateAround;
using timeutil::ZonedTime;

std::string dateText(const ZonedTime& day) {
  return day.UTC().SqlText().substr(0, 10);
}

struct Recorded {
  std::string message;
  std::string zone;
};

struct RecordingLogger final : logging::Logger {
  bool IsEnabled(logging::Level level) const override { return level == logging::Level::Warning; }
  void Write(logging::Level, const logging::LogFields* fields, std::string_view message) override {
    std::lock_guard lock(mutex);
    Recorded entry{std::string(message), ""};
    if (const auto* zone = fields ? fields->Find("time_zone") : nullptr) {
      if (const auto* text = std::get_if<std::string>(&zone->Stored())) entry.zone = *text;
    }
    entries.push_back(std::move(entry));
  }
  std::mutex mutex;
  std::vector<Recorded> entries;
};

using TimeZoneTest = RepositoryTest;

// The day is the zone's own at the instant, on both sides of each local midnight, in every
// session zone, and across summer-time changes that move the midnight's UTC instant.
TEST_F(TimeZoneTest, LocalDateFollowsTheZoneOnBothSidesOfItsMidnight) {
  struct Case {
    const char* zone;  // nullptr: a user without one
    const char* instant;
    const char* day;
  };
  const std::vector<Case> cases = {
      {"UTC", "2027-01-03 23:59:59.999999Z", "2027-01-03"},
      {"UTC", "2027-01-04 00:00:00Z", "2027-01-04"},
      {nullptr, "2027-01-03 23:59:59Z", "2027-01-03"},
      {nullptr, "2027-01-04 00:00:00Z", "2027-01-04"},
      {"Pacific/Kiritimati", "2027-01-03 09:59:59Z", "2027-01-03"},  // +14
      {"Pacific/Kiritimati", "2027-01-03 10:00:00Z", "2027-01-04"},
      {"Pacific/Pago_Pago", "2027-01-03 10:59:59Z", "2027-01-02"},  // -11
      {"Pacific/Pago_Pago", "2027-01-03 11:00:00Z", "2027-01-03"},
      {"Asia/Kolkata", "2027-01-03 18:29:59Z", "2027-01-03"},  // +5:30
      {"Asia/Kolkata", "2027-01-03 18:30:00Z", "2027-01-04"},
      {"America/St_Johns", "2027-01-04 03:29:59Z", "2027-01-03"},  // -3:30 in winter
      {"America/St_Johns", "2027-01-04 03:30:00Z", "2027-01-04"},
      {"America/St_Johns", "2027-07-04 02:29:59Z", "2027-07-03"},  // -2:30 in summer
      {"America/St_Johns", "2027-07-04 02:30:00Z", "2027-07-04"},
      // New York springs forward on 2027-03-14: that day starts at 05:00Z, the next at 04:00Z.
      {"America/New_York", "2027-03-14 04:59:59Z", "2027-03-13"},
      {"America/New_York", "2027-03-14 05:00:00Z", "2027-03-14"},
      {"America/New_York", "2027-03-15 03:59:59Z", "2027-03-14"},
      {"America/New_York", "2027-03-15 04:00:00Z", "2027-03-15"},
      // ... and falls back on 2027-11-07: that day starts at 04:00Z, the next at 05:00Z.
      {"America/New_York", "2027-11-08 04:59:59Z", "2027-11-07"},
      {"America/New_York", "2027-11-08 05:00:00Z", "2027-11-08"},
      // London's summer time starts on 2027-03-28: the next day starts at 23:00Z.
      {"Europe/London", "2027-03-28 22:59:59Z", "2027-03-28"},
      {"Europe/London", "2027-03-28 23:00:00Z", "2027-03-29"},
  };
  for (const char* session : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    const std::string url = fresh_->Url() + " options='-c TimeZone=" + session + "'";
    for (const auto& c : cases) {
      const std::string zone = c.zone ? std::string("'") + c.zone + "'" : "NULL";
      auto day = pgtest::QueryValue(
          url, "SELECT local_date_in(" + zone + ", '" + c.instant + "'::timestamptz)::text");
      ASSERT_TRUE(day.ok()) << day.error().Message();
      EXPECT_EQ(*day, c.day) << (c.zone ? c.zone : "no zone") << " at " << c.instant << " in a "
                             << session << " session";
    }
  }
}

TEST_F(TimeZoneTest, OnlyNamesOfTheZoneDataAreKnown) {
  struct Case {
    const char* name;
    bool known;
  };
  const std::vector<Case> cases = {
      {"Asia/Tokyo", true},  {"America/Argentina/Buenos_Aires", true},
      {"asia/tokyo", true},  // the server's zone names are not case-sensitive
      {"UTC", true},         {"Etc/GMT+5", true},
      {"EST5EDT", true},     {"Mars/Olympus", false},
      {"Asia/Tokio", false}, {"PST", false},  // an abbreviation, not a zone
      {"XYZ+3", false},                       // a POSIX rule, not a zone
      {"", false},
  };
  for (const auto& c : cases) {
    auto known = Run(users_->IsKnownTimeZone(CallContext(), c.name));
    ASSERT_TRUE(known.ok()) << known.error().Message();
    EXPECT_EQ(*known, c.known) << c.name;
  }
}

TEST_F(TimeZoneTest, SettingsKeepTheZoneAndAnUnknownOneChangesNothing) {
  entities::User user = newUser("zoned");
  auto settings = Run(users_->GetSettings(CallContext(), user.ID));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->TimeZone, "UTC") << "a user without a zone";
  EXPECT_EQ(storedValue("SELECT time_zone IS NULL FROM users"), "t");

  ASSERT_TRUE(Run(users_->SetTimeZone(CallContext(), user.ID, "Asia/Tokyo")).ok());
  EXPECT_EQ(Run(users_->GetSettings(CallContext(), user.ID))->TimeZone, "Asia/Tokyo");

  auto unknown = Run(users_->SetTimeZone(CallContext(), user.ID, "Mars/Olympus"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error() == entities::ErrUnknownTimeZone);
  EXPECT_EQ(storedValue("SELECT time_zone FROM users"), "Asia/Tokyo");

  auto missing = Run(users_->SetTimeZone(CallContext(), user.ID + 100, "Europe/Paris"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error() == entities::ErrUserNotFound);
  auto missingSettings = Run(users_->GetSettings(CallContext(), user.ID + 100));
  ASSERT_FALSE(missingSettings.ok());
  EXPECT_TRUE(missingSettings.error() == entities::ErrUserNotFound);

  entities::User born;
  born.Username = "born-zoned";
  born.Email = "born@example.com";
  born.Password = "$2a$14$hash";
  born.TimeZone = "Pacific/Kiritimati";
  ASSERT_TRUE(Run(users_->Create(CallContext(), born)).ok());
  EXPECT_EQ(Run(users_->GetSettings(CallContext(), born.ID))->TimeZone, "Pacific/Kiritimati");
}

// Users far east and west of UTC, and between: each one's increment is dated by their own day,
// and their counter, list and daily totals count today, the week and the month from it. An entry
// of the day before and one of the day after the user's today frame it.
TEST_F(TimeZoneTest, ReadsAndWritesCountByTheUsersOwnDay) {
  const std::vector<std::string> zones = {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago",
                                          "Asia/Kolkata", "America/St_Johns"};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone);
    entities::User user = newUser("user-" + std::to_string(&zone - zones.data()));
    ASSERT_TRUE(Run(users_->SetTimeZone(CallContext(), user.ID, zone)).ok());
    entities::Counter counter = newCounter(user.ID, "daily");

    entities::CounterEntry entry;
    const std::string today = LocalDateAround(zone, [&] {
      ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "DELETE FROM counter_entries WHERE counter_id = " +
                                                  std::to_string(counter.ID))
                      .ok());
      entry = entities::CounterEntry{0, counter.ID, 5, {}, {}};
      ASSERT_TRUE(Run(counters_->AddEntry(CallContext(), user.ID, std::nullopt, entry)).ok());
    });
    EXPECT_EQ(dateText(entry.Date), today);
    EXPECT_EQ(entry.Date.Offset(), 0);

    auto todayDate = Run(counters_->UserToday(CallContext(), user.ID));
    ASSERT_TRUE(todayDate.ok());
    EXPECT_EQ(dateText(*todayDate), today);
    const ZonedTime yesterday = ZonedTime::FromUnix(todayDate->UnixSeconds() - 86'400);
    const ZonedTime tomorrow = ZonedTime::FromUnix(todayDate->UnixSeconds() + 86'400);
    entities::CounterEntry before{0, counter.ID, 3, {}, {}};
    entities::CounterEntry after{0, counter.ID, 100, {}, {}};
    ASSERT_TRUE(Run(counters_->AddEntry(CallContext(), user.ID, yesterday, before)).ok());
    ASSERT_TRUE(Run(counters_->AddEntry(CallContext(), user.ID, tomorrow, after)).ok());

    auto found = Run(counters_->FindByID(CallContext(), counter.ID, user.ID));
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->TodayValue, 5);
    EXPECT_EQ(found->WeekValue, 108);
    EXPECT_EQ(found->TotalValue, 108);
    // The month counts from the first of the user's month: yesterday belongs to it unless today
    // is the first.
    EXPECT_EQ(found->MonthValue, today.substr(8) == "01" ? 105 : 108);
    auto list = Run(counters_->FindByUserID(CallContext(), user.ID, ""));
    ASSERT_TRUE(list.ok() && *list);
    EXPECT_EQ((*list)->front().TodayValue, 5);
    EXPECT_EQ((*list)->front().WeekValue, 108);

    // One day back is yesterday and today (and the day ahead).
    auto stats = Run(counters_->GetDailyStats(CallContext(), counter.ID, user.ID, 1));
    ASSERT_TRUE(stats.ok() && *stats);
    std::vector<std::string> days;
    for (const auto& stat : **stats)
      days.push_back(dateText(stat.Date) + "=" + std::to_string(stat.Total));
    EXPECT_EQ(days, (std::vector<std::string>{dateText(tomorrow) + "=100", today + "=5",
                                              dateText(yesterday) + "=3"}));
  }
}

// A zone that was stored and that the server's zone data no longer has (or never had: the row
// was written by hand) must not break its user's reads: their days are UTC's, and the process
// says so once.
TEST_F(TimeZoneTest, AZoneTheServerDoesNotKnowCountsAsUtcAndIsReportedOnce) {
  entities::User user = newUser("lost");
  entities::Counter counter = newCounter(user.ID, "c");
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE users SET time_zone = 'Mars/Olympus'").ok());

  auto logger = std::make_shared<RecordingLogger>();
  config::Config config;
  config.DatabaseURL = fresh_->Url();
  SilentLogger quiet;
  auto connection = OpenStore(config, quiet, logger);
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  auto counters = NewCounterRepository((*connection)->Handle());

  entities::CounterEntry entry{0, counter.ID, 2, {}, {}};
  const std::string before = LocalDate("UTC", std::time(nullptr));
  ASSERT_TRUE(Run(counters->AddEntry(CallContext(), user.ID, std::nullopt, entry)).ok());
  if (before == LocalDate("UTC", std::time(nullptr))) {
    EXPECT_EQ(dateText(entry.Date), before);
  }
  for (int read = 0; read < 3; ++read) {
    auto found = Run(counters->FindByID(CallContext(), counter.ID, user.ID));
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->TodayValue, 2);
    auto stats = Run(counters->GetDailyStats(CallContext(), counter.ID, user.ID, 30));
    ASSERT_TRUE(stats.ok()) << stats.error().Message();
  }
  std::lock_guard lock(logger->mutex);
  ASSERT_EQ(logger->entries.size(), 1u);
  EXPECT_EQ(logger->entries[0].zone, "Mars/Olympus");
  EXPECT_NE(logger->entries[0].message.find("UTC"), std::string::npos);
}

}  // namespace
}  // namespace quorrel::postgres

/*
 * Runs the SQL behind the account repository, one statement per call, and turns each outcome into
 * a domain result. A querying method binds its values, awaits db_->Query, passes a refused
 * statement on as an error and, where a row had to exist, reports none as ErrUserNotFound. The
 * three account lookups meet in findOne, which takes both its SELECT list and its row reading from
 * userColumns, so the two cannot drift apart. Nothing is remembered between calls except the
 * database handle.
 */
#include "internal/infrastructure/database/postgres/user_repository.hpp"

#include "internal/domain/entities/errors.hpp"
#include "internal/infrastructure/database/postgres/row_reader.hpp"
#include "internal/infrastructure/database/postgres/sql_time.hpp"
#include "internal/infrastructure/database/postgres/store_error.hpp"
#include "platform/pg/sqlstate.hpp"
#include "platform/text/text.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;
using base::Result;

namespace {

// An account's columns, of the table users.
const ColumnList<entities::User>& userColumns() {
  // Built on the first call and shared afterwards. The COALESCE lets an account whose
  // tokens_valid_from is NULL read as 0, the same answer FindTokensValidFrom gives. The time zone
  // is not in the list, so an account that findOne returns does not carry it; GetSettings reads it
  // separately.
  static const ColumnList<entities::User> columns = {
      {"id", &entities::User::ID},
      {"username", &entities::User::Username},
      {"email", &entities::User::Email},
      {"password", &entities::User::Password},
      {"created_at", &entities::User::CreatedAt},
      {"updated_at", &entities::User::UpdatedAt},
      {"tokens_valid_from", &entities::User::TokensValidFrom, "COALESCE(tokens_valid_from, 0)"},
  };
  return columns;
}

// The statement that reads one account, up to its condition.
const std::string& selectUser() {
  // The text stops right after WHERE, so it is no statement until a caller appends a condition on
  // $1.
  static const std::string sql = "SELECT " + userColumns().Select() + " FROM users WHERE ";
  return sql;
}

// The VARCHAR widths of the table users, which count characters.
constexpr std::size_t kUsernameWidth = 50;
constexpr std::size_t kEmailWidth = 255;
constexpr std::size_t kPasswordWidth = 255;

// Refuses a value wider than its column with the code the server's refusal would carry.
Result<void> fitsColumn(std::string_view column, std::string_view text, std::size_t width) {
  // Bytes are compared first because UTF-8 text never has more characters than bytes; only longer
  // text is counted. With a width of 50, 30 two-byte letters are 60 bytes but 30 characters and
  // fit, while 51 ASCII letters fail both tests.
  if (text.size() <= width || text::CountCodePoints(text) <= width) return {};
  return base::Error::New(
      std::string(column) + " is longer than its column's " + std::to_string(width) + " characters",
      std::string(pg::sqlstate::kStringTooLong));
}

}  // namespace

// Inserts the account and copies the id and both times the database chose back into `user`. The
// caller's object changes only on success, and it must stay alive until the coroutine ends because
// it is held by reference.
asio::awaitable<Result<void>> UserRepository::Create(base::CallContext context,
                                                     entities::User& user) {
  // An empty time zone is stored as NULL, not as an empty string, so that GetSettings later
  // answers with kDefaultTimeZone.
  pg::Params params{pg::Param(user.Username), pg::Param(user.Email), pg::Param(user.Password),
                    user.TimeZone.empty() ? pg::Param::Null() : pg::Param(user.TimeZone)};
  auto rows =
      co_await db_->Query(context,
                          std::string("INSERT INTO users (username, email, password, "
                                      "time_zone, created_at, updated_at) VALUES ($1, "
                                      "$2, $3, $4, ") +
                              kNowUtc + ", " + kNowUtc + ") RETURNING id, created_at, updated_at",
                          std::move(params));
  // The only unique columns a new row can collide on are the user name and the e-mail.
  if (!rows && rows.error().Code() == pg::sqlstate::kUniqueViolation)
    co_return entities::ErrUserAlreadyExists;
  // Reached for every refusal other than a duplicate; a NUL character in one of the texts becomes
  // ErrTextHasNul here.
  if (!rows) co_return TextRefusal(rows.error());
  if (rows->Count() == 0) co_return base::Error::New("the insert returned no row");
  // The row is read into a copy: if the second or third column fails to convert, `user` would
  // otherwise be left with a new id and old times.
  entities::User filled = user;
  auto read =
      RowReader(*rows, 0).Int(filled.ID).Time(filled.CreatedAt).Time(filled.UpdatedAt).Done();
  if (!read) co_return read.error();
  user = std::move(filled);
  co_return Result<void>();
}

// Needs no database call. The columns are tested in a fixed order and the first that is too narrow
// is reported, so a user with both a long name and a long e-mail hears about the name.
Result<void> UserRepository::CheckFits(const entities::User& user) const {
  if (auto fits = fitsColumn("username", user.Username, kUsernameWidth); !fits) return fits;
  if (auto fits = fitsColumn("email", user.Email, kEmailWidth); !fits) return fits;
  return fitsColumn("password", user.Password, kPasswordWidth);
}

// Runs a lookup whose condition uses exactly one parameter, $1. The statement and the parameter
// are taken by value, so they live in the coroutine's frame while the query is awaited.
asio::awaitable<Result<entities::User>> UserRepository::findOne(base::CallContext context,
                                                                std::string sql, pg::Param param) {
  pg::Params params{std::move(param)};
  auto rows = co_await db_->Query(context, std::move(sql), std::move(params), pg::Access::Read);
  if (!rows) co_return TextRefusal(rows.error());
  if (rows->Count() == 0) co_return entities::ErrUserNotFound;
  entities::User user;
  // Only row 0 is read, so the condition has to name a column that identifies one account.
  if (auto read = userColumns().Read(*rows, 0, user); !read) co_return read.error();
  co_return user;
}

asio::awaitable<Result<entities::User>> UserRepository::FindByID(base::CallContext context,
                                                                 std::int64_t id) {
  co_return co_await findOne(context, selectUser() + "id = $1", pg::Param(id));
}

// The name is compared as given; no trimming or case folding happens here.
asio::awaitable<Result<entities::User>> UserRepository::FindByUsername(base::CallContext context,
                                                                       std::string username) {
  co_return co_await findOne(context, selectUser() + "username = $1",
                             pg::Param(std::move(username)));
}

asio::awaitable<Result<entities::User>> UserRepository::FindByEmail(base::CallContext context,
                                                                    std::string email) {
  co_return co_await findOne(context, selectUser() + "email = $1", pg::Param(std::move(email)));
}

// Overwrites all three texts, so `user` should be a complete account: an empty Email would be
// stored as an empty e-mail. The time zone and tokens_valid_from keep their values.
asio::awaitable<Result<void>> UserRepository::Update(base::CallContext context,
                                                     entities::User user) {
  pg::Params params{pg::Param(user.Username), pg::Param(user.Email), pg::Param(user.Password),
                    pg::Param(user.ID)};
  auto rows = co_await db_->Query(context,
                                  std::string("UPDATE users SET username = $1, email = $2, "
                                              "password = $3, updated_at = ") +
                                      kNowUtc + " WHERE id = $4",
                                  std::move(params));
  if (!rows) co_return TextRefusal(rows.error());
  // PostgreSQL counts the rows that matched, even when the new values equal the old ones, so zero
  // means that the id does not exist.
  if (rows->AffectedRows() == 0) co_return entities::ErrUserNotFound;
  co_return Result<void>();
}

// The hash and tokens_valid_from change in one statement, so no reader can see the new password
// together with the old token limit.
asio::awaitable<Result<void>> UserRepository::UpdatePassword(base::CallContext context,
                                                             std::int64_t id, std::string hash,
                                                             std::int64_t tokensValidFrom) {
  pg::Params params{pg::Param(std::move(hash)), pg::Param(tokensValidFrom), pg::Param(id)};
  auto rows = co_await db_->Query(context,
                                  std::string("UPDATE users SET password = $1, tokens_valid_from = "
                                              "$2, updated_at = ") +
                                      kNowUtc + " WHERE id = $3",
                                  std::move(params));
  if (!rows) co_return rows.error();
  if (rows->AffectedRows() == 0) co_return entities::ErrUserNotFound;
  co_return Result<void>();
}

// Fetches the one column instead of the whole account. A NULL gives 0, while a missing user gives
// ErrUserNotFound, so the two cases stay distinct.
asio::awaitable<Result<std::int64_t>> UserRepository::FindTokensValidFrom(base::CallContext context,
                                                                          std::int64_t id) {
  pg::Params params{pg::Param(id)};
  auto rows =
      co_await db_->Query(context, "SELECT COALESCE(tokens_valid_from, 0) FROM users WHERE id = $1",
                          std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return entities::ErrUserNotFound;
  co_return rows->Int64(0, 0);
}

asio::awaitable<Result<void>> UserRepository::Delete(base::CallContext context, std::int64_t id) {
  pg::Params params{pg::Param(id)};
  auto rows = co_await db_->Query(context, "DELETE FROM users WHERE id = $1", std::move(params));
  if (!rows) co_return rows.error();
  // A repeated delete of the same id ends here: the first call removes the row, the second finds
  // none.
  if (rows->AffectedRows() == 0) co_return entities::ErrUserNotFound;
  co_return Result<void>();
}

// Asks the same database function that SetTimeZone uses, so both accept the same names.
asio::awaitable<Result<bool>> UserRepository::IsKnownTimeZone(base::CallContext context,
                                                              std::string zone) {
  pg::Params params{pg::Param(std::move(zone))};
  auto rows = co_await db_->Query(context, "SELECT time_zone_known($1)", std::move(params),
                                  pg::Access::Read);
  if (!rows) co_return rows.error();
  co_return rows->Bool(0, 0);
}

asio::awaitable<Result<entities::UserSettings>> UserRepository::GetSettings(
    base::CallContext context, std::int64_t userID) {
  pg::Params params{pg::Param(userID)};
  auto rows = co_await db_->Query(context, "SELECT time_zone FROM users WHERE id = $1",
                                  std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return entities::ErrUserNotFound;
  entities::UserSettings settings;
  // The row exists at this point, so NULL means that no zone was chosen. The text is copied into
  // its own string, since `rows` ends with this coroutine.
  settings.TimeZone =
      rows->IsNull(0, 0) ? std::string(entities::kDefaultTimeZone) : std::string(rows->Text(0, 0));
  co_return settings;
}

asio::awaitable<Result<void>> UserRepository::SetTimeZone(base::CallContext context,
                                                          std::int64_t userID, std::string zone) {
  // The check and the change in one statement: an unknown zone changes nothing.
  pg::Params params{pg::Param(userID), pg::Param(std::move(zone))};
  // The outer SELECT yields one row whether or not the UPDATE matched, and its two booleans tell
  // the cases apart: false, false is an unknown zone; true, false is a known zone but no such
  // user; true, true is a stored change. updated_at is left alone.
  auto rows = co_await db_->Query(
      context,
      "WITH known AS (SELECT time_zone_known($2) AS yes), "
      "changed AS (UPDATE users SET time_zone = $2 WHERE id = $1 AND (SELECT yes FROM known) "
      "RETURNING 1) "
      "SELECT (SELECT yes FROM known), EXISTS(SELECT 1 FROM changed)",
      std::move(params));
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return base::Error::New("the update returned no row");
  auto known = rows->Bool(0, 0);
  if (!known) co_return known.error();
  // The zone is judged before the user, so an unknown zone for a missing user reports
  // ErrUnknownTimeZone.
  if (!*known) co_return entities::ErrUnknownTimeZone;
  auto changed = rows->Bool(0, 1);
  if (!changed) co_return changed.error();
  if (!*changed) co_return entities::ErrUserNotFound;
  co_return Result<void>();
}

// Hands the repository out as the domain interface, so callers do not depend on this class.
std::shared_ptr<repositories::UserRepository> NewUserRepository(DatabaseHandle db) {
  return std::make_shared<UserRepository>(std::move(db));
}

}  // namespace quorrel::postgres

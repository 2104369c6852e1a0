#include "internal/infrastructure/database/postgres/store.hpp"

#include <mutex>
#include <set>
#include <string>

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/database/postgres/schema.hpp"
#include "internal/infrastructure/logging/logger.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;

namespace {

// The SQLSTATE of the warning that local_date_in (schema.cpp) raises for a zone it does not know.
constexpr std::string_view kUnknownZoneState = "01Q01";

}  // namespace

base::Result<void> Store::CreateTables() {
  return db_->RunBlocking([this]() -> asio::awaitable<base::Result<void>> {
    auto done = co_await db_->Query(base::CallContext(), SchemaStatement());
    if (!done) co_return base::Error::Wrap("failed to execute query: ", done.error());
    co_return base::Result<void>();
  });
}

base::Result<void> Store::Close() {
  db_->Close();
  return {};
}

pg::NoticeHandler WarningLogger(std::shared_ptr<logging::Logger> logger) {
  struct Seen {
    std::mutex mutex;
    std::set<std::string, std::less<>> zones;
  };
  return [logger = std::move(logger), seen = std::make_shared<Seen>()](const pg::Notice& notice) {
    if (notice.severity != "WARNING") return;
    if (notice.sqlstate != kUnknownZoneState) {
      logger->WithFields({{"sqlstate", notice.sqlstate}})
          .Warn("Database warning: " + notice.message);
      return;
    }
    {
      // Bounded: past that many names, further ones are no longer reported.
      constexpr std::size_t kMaxReported = 1024;
      std::lock_guard lock(seen->mutex);
      if (seen->zones.size() >= kMaxReported || !seen->zones.insert(notice.detail).second) return;
    }
    logger->WithFields({{"time_zone", notice.detail}})
        .Warn(
            "A stored time zone is not in the database's zone data; its users' days are "
            "counted in UTC");
  };
}

base::Result<std::shared_ptr<Store>> OpenStore(const config::Config& config,
                                               logging::Logger& logger,
                                               std::shared_ptr<logging::Logger> warnings) {
  // The bound of each I/O thread: half of it kept open, the rest opened only while every kept
  // connection is held up by a waiting statement.
  const int bound = static_cast<int>(config.DBConnectionsPerThread);
  pg::Database::Options options{config.DatabaseURL, (bound + 1) / 2, bound / 2,
                                std::chrono::seconds(config.DBStatementTimeoutSeconds)};
  if (warnings) options.onNotice = WarningLogger(std::move(warnings));
  options.namedStatements = config.DBPreparedStatements;
  options.defaultSslMode = config.DBDefaultSslMode;
  auto db = std::make_shared<pg::Database>(std::move(options));
  auto pinged = db->RunBlocking([&db]() -> asio::awaitable<base::Result<void>> {
    co_return co_await db->Ping(base::CallContext());
  });
  if (!pinged) return base::Error::Wrap("failed to ping database: ", pinged.error());
  logger.Info("✅ Database connection established successfully");
  // The schema statement fills the running totals from every entry the first time, which on a
  // large database takes longer than any request's statement timeout: it runs on a handle of its
  // own that has none.
  pg::Database::Options schemaOptions{config.DatabaseURL, 1, 0, std::chrono::milliseconds(0)};
  schemaOptions.namedStatements = config.DBPreparedStatements;
  schemaOptions.defaultSslMode = config.DBDefaultSslMode;
  Store schema(std::make_shared<pg::Database>(schemaOptions));
  if (auto created = schema.CreateTables(); !created) {
    return base::Error::Wrap("failed to create tables: ", created.error());
  }
  return std::make_shared<Store>(std::move(db));
}

}  // namespace quorrel::postgres

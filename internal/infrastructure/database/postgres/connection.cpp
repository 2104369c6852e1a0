#include "internal/infrastructure/database/postgres/connection.hpp"

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/database/postgres/schema.hpp"
#include "internal/infrastructure/logging/logger.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;

base::Result<void> Connection::CreateTables() {
  return db_->RunBlocking([this]() -> asio::awaitable<base::Result<void>> {
    auto done = co_await db_->Query(base::CallContext(), SchemaStatement());
    if (!done) co_return base::Error::Wrap("failed to execute query: ", done.error());
    co_return base::Result<void>();
  });
}

base::Result<void> Connection::Close() {
  db_->Close();
  return {};
}

base::Result<std::shared_ptr<Connection>> NewConnection(const config::Config& config,
                                                        logging::Logger& logger) {
  // The bound of each I/O thread: half of it kept open, the rest opened only while every kept
  // connection is held up by a waiting statement.
  const int bound = static_cast<int>(config.DBConnectionsPerThread);
  auto db = std::make_shared<pg::Database>(
      pg::Database::Options{config.DatabaseURL, (bound + 1) / 2, bound / 2,
                            std::chrono::seconds(config.DBStatementTimeoutSeconds)});
  auto pinged = db->RunBlocking([&db]() -> asio::awaitable<base::Result<void>> {
    co_return co_await db->Ping(base::CallContext());
  });
  if (!pinged) return base::Error::Wrap("failed to ping database: ", pinged.error());
  logger.Info("✅ Database connection established successfully");
  // The schema statement fills the running totals from every entry the first time, which on a
  // large database takes longer than any request's statement timeout: it runs on a handle of its
  // own that has none.
  Connection schema(std::make_shared<pg::Database>(
      pg::Database::Options{config.DatabaseURL, 1, 0, std::chrono::milliseconds(0)}));
  if (auto created = schema.CreateTables(); !created) {
    return base::Error::Wrap("failed to create tables: ", created.error());
  }
  return std::make_shared<Connection>(std::move(db));
}

}  // namespace quorrel::postgres

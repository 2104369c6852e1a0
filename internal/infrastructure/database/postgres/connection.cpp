#include "internal/infrastructure/database/postgres/connection.hpp"

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id SERIAL PRIMARY KEY,"
    " username VARCHAR(50) UNIQUE NOT NULL,"
    " email VARCHAR(255) UNIQUE NOT NULL,"
    " password VARCHAR(255) NOT NULL,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE TABLE IF NOT EXISTS counters ("
    " id SERIAL PRIMARY KEY,"
    " user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
    " name VARCHAR(100) NOT NULL,"
    " description TEXT,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE TABLE IF NOT EXISTS counter_entries ("
    " id SERIAL PRIMARY KEY,"
    " counter_id INTEGER REFERENCES counters(id) ON DELETE CASCADE,"
    " value INTEGER NOT NULL,"
    " date DATE NOT NULL,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE INDEX IF NOT EXISTS idx_counters_user_id ON counters(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_counter_entries_counter_id ON counter_entries(counter_id)",
    "CREATE INDEX IF NOT EXISTS idx_counter_entries_date ON counter_entries(date)",
};

}  // namespace

base::Result<void> Connection::CreateTables() {
  return db_->RunBlocking([this]() -> asio::awaitable<base::Result<void>> {
    const base::CallContext background;
    for (const char* statement : kSchema) {
      auto done = co_await db_->Query(background, statement);
      if (!done) co_return base::Error::Wrap("failed to execute query: ", done.error());
    }
    co_return base::Result<void>();
  });
}

base::Result<void> Connection::Close() {
  db_->Close();
  return {};
}

base::Result<std::shared_ptr<Connection>> NewConnection(const config::Config& config,
                                                        logging::Logger& logger) {
  auto db = std::make_shared<pg::Database>(
      pg::Database::Options{config.DatabaseURL, static_cast<int>(config.DBConnectionsPerThread)});
  auto pinged = db->RunBlocking([&db]() -> asio::awaitable<base::Result<void>> {
    co_return co_await db->Ping(base::CallContext());
  });
  if (!pinged) return base::Error::Wrap("failed to ping database: ", pinged.error());
  logger.Info("✅ Database connection established successfully");
  auto connection = std::make_shared<Connection>(std::move(db));
  if (auto created = connection->CreateTables(); !created) {
    return base::Error::Wrap("failed to create tables: ", created.error());
  }
  return connection;
}

}  // namespace quorrel::postgres

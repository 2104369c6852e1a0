#pragma once

#include <memory>

#include "platform/base/result.hpp"
#include "platform/pg/database.hpp"

namespace quorrel::config {
struct Config;
}
namespace quorrel::logging {
class Logger;
}

namespace quorrel::postgres {

// The one handle to PostgreSQL that the connection and both repositories share.
using DatabaseHandle = std::shared_ptr<pg::Database>;

class Connection {
 public:
  explicit Connection(DatabaseHandle db) : db_(std::move(db)) {}

  DatabaseHandle GetDB() const { return db_; }

  // Creates the schema or brings it up to date (see SchemaStatement); blocks the calling thread,
  // so it is for start-up only. Fails with "failed to execute query: " and the error; nothing
  // of a failed run stays applied.
  base::Result<void> CreateTables();

  // No statement can start afterwards; connections close on their own threads.
  base::Result<void> Close();

 private:
  DatabaseHandle db_;
};

// Opens the handle for config.DatabaseURL, proves that the database answers, logs that it does,
// and creates the schema. Each I/O thread keeps config.DBConnectionsPerThread connections.
// Errors: "failed to ping database: ..." or "failed to create tables: ...".
base::Result<std::shared_ptr<Connection>> NewConnection(const config::Config& config,
                                                        logging::Logger& logger);

}  // namespace quorrel::postgres

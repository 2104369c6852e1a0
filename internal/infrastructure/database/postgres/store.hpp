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

// The one handle to PostgreSQL that the store and the repositories share.
using DatabaseHandle = std::shared_ptr<pg::Database>;

// The service's storage: the database handle its repositories share, with the schema brought up
// to date. It holds no connection of its own; the handle's pools do.
class Store {
 public:
  explicit Store(DatabaseHandle db) : db_(std::move(db)) {}

  DatabaseHandle Handle() const { return db_; }

  // Creates the schema or brings it up to date (see SchemaStatement); blocks the calling thread,
  // so it is for start-up only. Fails with "failed to execute query: " and the error; nothing
  // of a failed run stays applied.
  base::Result<void> CreateTables();

  // No statement can start afterwards; connections close on their own threads.
  base::Result<void> Close();

 private:
  DatabaseHandle db_;
};

// Opens the handle for config.DatabaseURL, proves that the database answers, logs that it does
// on `logger`, and creates the schema. Each I/O thread keeps config.DBConnectionsPerThread
// connections. The server's warnings while serving go to `warnings` (see WarningLogger), or
// nowhere when it is null. Errors: "failed to ping database: ..." or "failed to create
// tables: ...".
base::Result<std::shared_ptr<Store>> OpenStore(const config::Config& config,
                                               logging::Logger& logger,
                                               std::shared_ptr<logging::Logger> warnings = nullptr);

// The handler that writes the server's warnings to `logger`: a user's stored time zone that
// the server's zone data no longer has (and which is counted as UTC) is logged once per zone
// name for the process; other warnings are logged as they come. Notices below warnings are
// dropped.
pg::NoticeHandler WarningLogger(std::shared_ptr<logging::Logger> logger);

}  // namespace quorrel::postgres

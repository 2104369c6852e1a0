#pragma once

#include <string>

namespace quorrel::postgres {

// The one statement that creates the schema or brings an existing one up to date. It runs as a
// single transaction under a transaction-level advisory lock, so instances starting together
// apply each step once and the others wait for it. Tables are created unless they exist; the
// running totals of the entries (counter_totals per counter, counter_daily_totals per counter and
// day, kept by triggers on counter_entries) are set up and filled from the existing entries once,
// recorded as version 1 in schema_migrations; each later step of the schema is a version of its
// own, applied once. On a database at the current version the statement takes the lock and reads
// one row per step.
const std::string& SchemaStatement();

// How many versions SchemaStatement records in schema_migrations.
int SchemaMigrationCount();

}  // namespace quorrel::postgres

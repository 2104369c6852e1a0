#pragma once

#include "platform/base/awaitable.hpp"

#include <boost/asio/io_context.hpp>
#include <string>

#include "platform/base/result.hpp"
#include "tests/support/async/run.hpp"

struct pg_conn;  // libpq's PGconn

namespace quorrel::pgtest {

// The URL of the cluster the test command started, or empty when it is not set.
std::string AdminUrl();

// The same connection string with another database name (URI or keyword=value form).
std::string WithDatabase(const std::string& url, const std::string& database);

// Runs one statement on a blocking libpq connection; for setting up and checking tests only.
base::Result<void> Exec(const std::string& url, const std::string& sql);
// The first column of the first row, or an error.
base::Result<std::string> QueryValue(const std::string& url, const std::string& sql);

// One blocking libpq connection kept open, for a test that needs a session of its own: to hold a
// row lock in an open transaction, say.
class Session {
 public:
  explicit Session(const std::string& url);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  base::Result<void> Exec(const std::string& sql);

 private:
  pg_conn* conn_ = nullptr;
};

// Waits, polling pg_stat_activity for up to ten seconds, until a session of the database that
// `url` names waits for a lock; true when one did.
bool AwaitLockWait(const std::string& url);

// A database of its own with a unique name, dropped again by the destructor.
class FreshDatabase {
 public:
  explicit FreshDatabase(const std::string& adminUrl);
  ~FreshDatabase();
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Url() const { return url_; }

 private:
  std::string adminUrl_, name_, url_;
};

// A PostgreSQL cluster of the test's own in a temporary directory, so that stopping it disturbs
// no other test.
class PrivateCluster {
 public:
  PrivateCluster();
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool Start();
  bool Stop();  // immediately, as a crash or an administrator would
  int Port() const { return port_; }
  std::string Url() const;

 private:
  bool shell(const std::string& commands);
  std::string dir_;
  int port_ = 0;
};

using quorrel::testing::Run;

}  // namespace quorrel::pgtest

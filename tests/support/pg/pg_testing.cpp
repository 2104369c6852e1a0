/*
 * Test databases and a disposable cluster are managed here through blocking libpq calls and shell
 * scripts. The free Exec is QueryValue with its value dropped, and both connect anew for each
 * statement, while a Session keeps its connection and with it any open transaction. FreshDatabase
 * creates and drops its database over the admin connection. PrivateCluster drives its server
 * through bash functions and keeps its directory and port across restarts.
 */
#include "tests/support/pg/pg_testing.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quorrel::pgtest {

std::string AdminUrl() {
  const char* url = std::getenv("QUORREL_TEST_DATABASE_URL");
  return url ? url : "";
}

namespace {

// Quotes a value for a keyword=value connection string, where a backslash escapes quotes and
// backslashes: it's becomes 'it\'s'.
std::string quoteValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

std::string WithDatabase(const std::string& url, const std::string& database) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    // A string libpq cannot parse is returned unchanged, so the caller meets the error when
    // connecting.
    PQfreemem(error);
    return url;
  }
  std::string out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // Options that are not set have a null value. The old dbname is left out because the new one
    // is appended at the end.
    if (std::strcmp(o->keyword, "dbname") == 0 || o->val == nullptr) continue;
    out += std::string(o->keyword) + "=" + quoteValue(o->val) + " ";
  }
  PQconninfoFree(options);
  return out + "dbname=" + quoteValue(database);
}

Session::Session(const std::string& url) : conn_(PQconnectdb(url.c_str())) {}

Session::~Session() {
  PQfinish(conn_);
}

base::Result<void> Session::Exec(const std::string& sql) {
  // The constructor does not report a failed connection; it shows up here, on the first statement.
  if (PQstatus(conn_) != CONNECTION_OK) return base::Error::New(trimmed(PQerrorMessage(conn_)));
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // The message belongs to the result, so it is copied before PQclear frees it.
  std::string error = trimmed(PQresultErrorMessage(result));
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return base::Error::New(error);
  return {};
}

bool AwaitLockWait(const std::string& url) {
  const std::string sql =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
      "datname = current_database()";
  for (int i = 0; i < 1000; ++i) {
    // A failed query counts as "not yet" and is retried. The datname condition keeps lock waits in
    // other tests' databases from ending the wait early.
    auto waiting = QueryValue(url, sql);
    if (waiting.ok() && *waiting != "0") return true;
    ::usleep(10'000);
  }
  return false;
}

base::Result<std::string> QueryValue(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    auto error = base::Error::New(trimmed(PQerrorMessage(conn)));
    PQfinish(conn);
    return error;
  }
  PGresult* result = PQexec(conn, sql.c_str());
  // Stays an empty string for a statement without rows; an SQL NULL also reads as empty, so the
  // two cannot be told apart.
  base::Result<std::string> out = std::string();
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    out = base::Error::New(trimmed(PQresultErrorMessage(result)));
  } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    out = std::string(PQgetvalue(result, 0, 0));
  }
  PQclear(result);
  PQfinish(conn);
  return out;
}

base::Result<void> Exec(const std::string& url, const std::string& sql) {
  auto result = QueryValue(url, sql);
  if (!result) return result.error();
  return {};
}

FreshDatabase::FreshDatabase(const std::string& adminUrl) : adminUrl_(adminUrl) {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The process id separates parallel test processes, the counter separates databases within one,
  // and the random part guards against leftovers of an earlier process with the same id. The name
  // has only lowercase letters, digits and underscores, so SQL needs no quotes around it.
  name_ = "quorrel_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
          std::to_string(random() % 1000000);
  url_ = WithDatabase(adminUrl_, name_);
  if (auto created = Exec(adminUrl_, "CREATE DATABASE " + name_); !created) {
    throw std::runtime_error("cannot create a test database: " + created.error().Message());
  }
}

// Runs over the admin connection because a session cannot drop its own database. FORCE ends
// sessions still connected, which would otherwise block the drop.
FreshDatabase::~FreshDatabase() {
  (void)Exec(adminUrl_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

PrivateCluster::PrivateCluster() {
  char pattern[] = "/tmp/quorrel-private-pg.XXXXXX";
  // On failure dir_ stays empty, which makes Start and Stop return false and the destructor do
  // nothing.
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

PrivateCluster::~PrivateCluster() {
  if (dir_.empty()) return;
  // The server must be down before its data directory is removed.
  Stop();
  std::string command = "rm -rf '" + dir_ + "'";
  (void)std::system(command.c_str());
}

bool PrivateCluster::shell(const std::string& commands) {
  const std::string script =
      "source '" QUORREL_SOURCE_DIR "/scripts/lib/postgres.sh' && " + commands;
  std::string command = "bash -c \"";
  for (char c : script) {
    // The script passes through the outer shell inside double quotes, where these four characters
    // are special. Escaped, they reach bash unchanged: $x is sent as \$x.
    if (c == '"' || c == '\\' || c == '$' || c == '`') command += '\\';
    command += c;
  }
  command += "\" >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool PrivateCluster::Start() {
  if (dir_.empty()) return false;
  // Port 0 means the cluster was not set up yet. Later starts skip this block and reuse the data
  // and the port, so Url stays valid across a Stop. The port travels through a file because shell
  // discards standard output.
  if (port_ == 0) {
    if (!shell("chmod 755 '" + dir_ + "' && pg_init '" + dir_ + "' && pg_free_port > '" + dir_ +
               "/port'")) {
      return false;
    }
    FILE* file = std::fopen((dir_ + "/port").c_str(), "r");
    if (file == nullptr) return false;
    if (std::fscanf(file, "%d", &port_) != 1) port_ = 0;
    std::fclose(file);
    if (port_ == 0) return false;
  }
  // Commits stay synchronous: Stop is a crash, and what was committed must survive it.
  return shell("pg_start '" + dir_ + "' " + std::to_string(port_) + " -c fsync=off");
}

bool PrivateCluster::Stop() {
  if (dir_.empty()) return false;
  return shell("pg_stop '" + dir_ + "'");
}

// Meaningful only once Start has chosen a port; until then it names port 0.
std::string PrivateCluster::Url() const {
  return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres?sslmode=disable";
}

}  // namespace quorrel::pgtest

#include "internal/infrastructure/database/postgres/login_attempt_repository.hpp"

#include <algorithm>

namespace quorrel::postgres {

namespace asio = boost::asio;
using base::Result;
using repositories::Allowance;

namespace {

// Rows removed by one clean-up, and how many takes go between two: more rows than the takes
// between add (two each at most), so the expired rows never pile up.
constexpr int kCleanupRows = 64;
constexpr std::uint64_t kTakesPerCleanup = 8;

// A text[] literal: every element quoted, with '"' and '\' escaped.
std::string textArray(const std::vector<Allowance>& allowances) {
  std::string out = "{";
  for (const Allowance& allowance : allowances) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : allowance.key) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

std::string capacityArray(const std::vector<Allowance>& allowances) {
  std::string out = "{";
  for (const Allowance& allowance : allowances) {
    if (out.size() > 1) out += ',';
    out += std::to_string(allowance.capacity);
  }
  out += '}';
  return out;
}

pg::Params allowanceParams(const std::vector<Allowance>& allowances, std::chrono::seconds window) {
  return pg::Params{pg::Param(textArray(allowances)), pg::Param(capacityArray(allowances)),
                    pg::Param(static_cast<std::int64_t>(window.count()))};
}

}  // namespace

asio::awaitable<Result<std::chrono::milliseconds>> LoginAttemptRepository::Take(
    base::CallContext context, std::vector<Allowance> allowances, std::chrono::seconds window) {
  std::erase_if(allowances, [](const Allowance& a) { return a.capacity == 0; });
  if (allowances.empty()) co_return std::chrono::milliseconds::zero();
  // Takes of one key wait for each other's row lock: they queue under the most shared key (the
  // last) in the process, not on a connection.
  std::string rowKey = "login_allowances " + allowances.back().key;
  auto rows = co_await db_->Query(
      context,
      "SELECT ceil(login_allowance_take($1::text[], $2::integer[], $3::double precision) * 1000)"
      "::bigint",
      allowanceParams(allowances, window), std::move(rowKey));
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return base::Error::New("the allowance take returned no row");
  auto wait = rows->Int64(0, 0);
  if (!wait) co_return wait.error();
  if (takes_.fetch_add(1, std::memory_order_relaxed) % kTakesPerCleanup == 0) {
    // Not part of the answer: a failure here leaves rows that describe full allowances anyway.
    static const std::string cleanup =
        "DELETE FROM login_allowances WHERE key IN (SELECT key FROM login_allowances"
        " WHERE full_at < clock_timestamp() ORDER BY full_at LIMIT " +
        std::to_string(kCleanupRows) + " FOR UPDATE SKIP LOCKED)";
    pg::Params none;
    (void)co_await db_->Query(context, cleanup, std::move(none));
  }
  co_return std::chrono::milliseconds(std::max<std::int64_t>(*wait, 0));
}

asio::awaitable<Result<void>> LoginAttemptRepository::GiveBack(base::CallContext context,
                                                               std::vector<Allowance> allowances,
                                                               std::chrono::seconds window) {
  std::erase_if(allowances, [](const Allowance& a) { return a.capacity == 0; });
  if (allowances.empty()) co_return Result<void>();
  auto rows = co_await db_->Query(
      context, "SELECT login_allowance_give_back($1::text[], $2::integer[], $3::double precision)",
      allowanceParams(allowances, window));
  if (!rows) co_return rows.error();
  co_return Result<void>();
}

asio::awaitable<Result<void>> LoginAttemptRepository::Forget(base::CallContext context,
                                                             std::string key) {
  pg::Params params{pg::Param(std::move(key))};
  auto rows = co_await db_->Query(context, "DELETE FROM login_allowances WHERE key = $1",
                                  std::move(params));
  if (!rows) co_return rows.error();
  co_return Result<void>();
}

std::shared_ptr<repositories::LoginAttemptRepository> NewLoginAttemptRepository(DatabaseHandle db) {
  return std::make_shared<LoginAttemptRepository>(std::move(db));
}

}  // namespace quorrel::postgres

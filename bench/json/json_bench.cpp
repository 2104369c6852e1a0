// Our JSON writer, decoder and binder against nlohmann::json doing the same work:
//  - encoding a listing of 100 counters with their aggregates (eleven keys each, declaration
//    order, so nlohmann::ordered_json);
//  - the whole listing path of GET /api/v1/counters after the query: 100 rows of PostgreSQL
//    text mapped onto entities, encoded and written into a reused response body;
//  - decoding a registration body and checking its rules (the rule checks themselves are shared,
//    so the difference is decoding and field matching).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/delivery/http/handlers/render.hpp"
#include "internal/domain/entities/counter.hpp"
#include "internal/infrastructure/database/postgres/counter_rows.hpp"
#include "internal/usecase/auth/requests.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/binder.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/pg/rows.hpp"
#include "platform/text/text.hpp"
#include "platform/web/request_context.hpp"

namespace {

using quorrel::entities::CounterWithStats;
using quorrel::entities::ZonedTime;

// Fixed data shared by both encoders. Two descriptions in three contain quotation marks, which
// JSON has to escape, and every third is empty, so both the escaping path and the empty string are
// exercised.
std::vector<CounterWithStats> sampleCounters() {
  std::vector<CounterWithStats> list;
  const ZonedTime created = ZonedTime::FromCivil({2025, 10, 1, 8, 30, 0, 123'456'000});
  for (int i = 0; i < 100; ++i) {
    CounterWithStats c;
    c.ID = 1000 + i;
    c.UserID = 42;
    c.Name = "counter number " + std::to_string(i);
    c.Description = i % 3 == 0 ? "" : "glasses of water, \"daily\" goal: 8";
    c.CreatedAt = created;
    // UnixSeconds drops the fraction that created carries, so the list mixes timestamps with and
    // without one. Counter 5 was updated five hours after its creation, to the second.
    c.UpdatedAt = ZonedTime::FromUnix(created.UnixSeconds() + i * 3600, 0, 0);
    c.TotalValue = 12345 + i;
    c.TodayValue = i % 7;
    c.WeekValue = 40 + i;
    c.MonthValue = 160 + i;
    c.EntryCount = 300 + i;
    list.push_back(std::move(c));
  }
  return list;
}

void BM_EncodeCounters_Quorrel(benchmark::State& state) {
  const auto list = sampleCounters();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = quorrel::json::Encode(list);
    // Summed over all rounds, because SetBytesProcessed expects the total for the run and derives
    // the throughput from it.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeCounters_Quorrel);

void BM_EncodeCounters_Nlohmann(benchmark::State& state) {
  const auto list = sampleCounters();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The tree is built inside the timed loop because nlohmann encodes from its own document type;
    // leaving that out would hide part of what encoding the entities costs.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const CounterWithStats& c : list) {
      nlohmann::ordered_json o;
      o["id"] = c.ID;
      o["user_id"] = c.UserID;
      o["name"] = c.Name;
      o["description"] = c.Description;
      o["created_at"] = c.CreatedAt.Rfc3339();
      o["updated_at"] = c.UpdatedAt.Rfc3339();
      o["total_value"] = c.TotalValue;
      o["today_value"] = c.TodayValue;
      o["week_value"] = c.WeekValue;
      o["month_value"] = c.MonthValue;
      o["entry_count"] = c.EntryCount;
      // Moved, since a copy would duplicate all eleven members and charge the library for work it
      // does not need.
      array.push_back(std::move(o));
    }
    auto text = array.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeCounters_Nlohmann);

// A result shaped like the listing statement's: 100 counters of one user, newest change first,
// the timestamps as the server prints TIMESTAMP (fractions of 0 to 6 digits).
quorrel::pg::Rows sampleCounterRows() {
  // The order has to match that of cells below, where values are placed by column number.
  static constexpr std::array<const char*, 11> kColumns = {
      "id",          "user_id",     "name",       "description", "created_at", "updated_at",
      "total_value", "today_value", "week_value", "month_value", "entry_count"};
  // libpq accepts a null connection here, which lets the benchmark build a result without a
  // server.
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  // Zeroed first, which leaves each column's format at 0, libpq's code for text. The typlen of -1
  // set below marks a type of variable length.
  std::array<PGresAttDesc, kColumns.size()> attributes{};
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    attributes[i].name = const_cast<char*>(kColumns[i]);
    attributes[i].typlen = -1;
  }
  // Has to come before any PQsetvalue, which rejects a column number the result does not have yet.
  // libpq copies the descriptors, so the local array need not outlive this function.
  PQsetResultAttrs(result, static_cast<int>(attributes.size()), attributes.data());
  static constexpr std::array<const char*, 7> kFractions = {"",      ".1",     ".12",    ".123",
                                                            ".1234", ".12345", ".123456"};
  for (int row = 0; row < 100; ++row) {
    // Counts down so that the newest change comes first: row 0 holds id 1099 and row 99 holds id
    // 1000.
    const int i = 99 - row;
    char created[40], updated[40];
    std::snprintf(created, sizeof created, "2025-10-01 08:30:00.%06d", 100000 + i * 317);
    // For i = 99 this gives 2025-10-06 03:33:27.1: day 2 + 4, hour 99 % 24, minute 693 % 60,
    // second 1287 % 60 and the fraction at index 1. Day and hour grow with i, which keeps the rows
    // in descending order of change.
    std::snprintf(updated, sizeof updated, "2025-10-%02d %02d:%02d:%02d%s", 2 + i / 24, i % 24,
                  (i * 7) % 60, (i * 13) % 60, kFractions[static_cast<std::size_t>(i) % 7]);
    const std::string cells[] = {std::to_string(1000 + i),
                                 "42",
                                 "counter " + std::to_string(i),
                                 i % 3 == 0 ? "" : "glasses of water, \"daily\" goal: 8",
                                 created,
                                 updated,
                                 std::to_string(12345 + i),
                                 std::to_string(i % 7),
                                 std::to_string(40 + i),
                                 std::to_string(160 + i),
                                 std::to_string(300 + i)};
    for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
      const std::string& cell = cells[column];
      // libpq copies the bytes, so cells may be rebuilt for each row. Rows have to be added in
      // ascending order, as PQsetvalue can only append directly after the last one. A length of 0
      // stores an empty string, not NULL.
      PQsetvalue(result, row, column, const_cast<char*>(cell.data()),
                 static_cast<int>(cell.size()));
    }
  }
  return quorrel::pg::Rows(result);
}

void BM_ListCounters_RowsToBody(benchmark::State& state) {
  const quorrel::pg::Rows rows = sampleCounterRows();
  quorrel::web::RequestContext ctx;  // reused, as a connection reuses it for its next request
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = quorrel::postgres::ReadCounterWithStatsList(rows);
    if (!list) {
      state.SkipWithError(list.error().Message().c_str());
      // SkipWithError only marks the run as failed; the loop has to be left explicitly, and before
      // the list is dereferenced.
      break;
    }
    quorrel::handlers::RenderJSON(ctx, 200, *list);
    bytes += ctx.Writer().Body().size();
    benchmark::DoNotOptimize(ctx.Writer().Body().data());
    // Comes after the body has been measured, and readies the context so that the next round
    // renders as for a new request.
    ctx.Reset();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ListCounters_RowsToBody);

// Meets every rule, so both binders are timed on the accepting path: the user name has 10
// characters, within 3 to 50, and the password 21, above the minimum of 6.
constexpr std::string_view kRegisterBody =
    R"({"username":"ann_walker","email":"ann.walker@example.com","password":"correct horse battery"})";

void BM_BindRegister_Quorrel(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh request in each round, so that no field can pass its check with a value left from
    // the round before.
    quorrel::auth::RegisterRequest request;
    auto bound = quorrel::json::Bind(kRegisterBody, request);
    if (!bound.ok()) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_BindRegister_Quorrel);

// The same decode-then-validate steps with nlohmann: parse, require an object, take each member
// as a string when present, then apply the same rules in the same order.
void BM_BindRegister_Nlohmann(benchmark::State& state) {
  using quorrel::json::IsEmail;
  using quorrel::text::CountCodePoints;
  for (auto _ : state) {
    quorrel::auth::RegisterRequest request;
    bool ok = true;
    try {
      const auto doc = nlohmann::json::parse(kRegisterBody.begin(), kRegisterBody.end());
      // The take calls below still run for a document that is not an object; find then returns
      // end(), so they change nothing and ok stays false.
      if (!doc.is_object()) ok = false;
      auto take = [&](const char* key, std::string& out) {
        auto it = doc.find(key);
        // An absent or null member leaves the field empty and is not an error yet; the empty
        // checks below refuse it. A member of another type fails here.
        if (it == doc.end() || it->is_null()) return;
        if (!it->is_string()) {
          ok = false;
          return;
        }
        out = it->get<std::string>();
      };
      take("username", request.Username);
      take("email", request.Email);
      take("password", request.Password);
    } catch (const nlohmann::json::exception&) {
      ok = false;
    }
    const std::size_t nameLength = CountCodePoints(request.Username);
    // Lengths are counted in code points, so a two-byte letter such as é counts once. Each line
    // starts with ok, so after the first failure the remaining checks, IsEmail among them, are not
    // evaluated.
    ok = ok && !request.Username.empty() && nameLength >= 3 && nameLength <= 50;
    ok = ok && !request.Email.empty() && IsEmail(request.Email);
    ok = ok && !request.Password.empty() && CountCodePoints(request.Password) >= 6;
    if (!ok) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_BindRegister_Nlohmann);

}  // namespace

BENCHMARK_MAIN();

// Our JSON writer, decoder and binder against nlohmann::json doing the same work:
//  - encoding a listing of 100 counters with their aggregates (eleven keys each, declaration
//    order, so nlohmann::ordered_json);
//  - decoding a registration body and checking its rules (the rule checks themselves are shared,
//    so the difference is decoding and field matching).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/domain/entities/counter.hpp"
#include "internal/usecase/auth/requests.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/binder.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/string_writer.hpp"

namespace {

using quorrel::entities::CounterWithStats;
using quorrel::entities::ZonedTime;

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
      array.push_back(std::move(o));
    }
    auto text = array.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeCounters_Nlohmann);

constexpr std::string_view kRegisterBody =
    R"({"username":"ann_walker","email":"ann.walker@example.com","password":"correct horse battery"})";

void BM_BindRegister_Quorrel(benchmark::State& state) {
  for (auto _ : state) {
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
  using quorrel::json::CountCodePoints;
  using quorrel::json::IsEmail;
  for (auto _ : state) {
    quorrel::auth::RegisterRequest request;
    bool ok = true;
    try {
      const auto doc = nlohmann::json::parse(kRegisterBody.begin(), kRegisterBody.end());
      if (!doc.is_object()) ok = false;
      auto take = [&](const char* key, std::string& out) {
        auto it = doc.find(key);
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

// Drives repository operations with many concurrent callers through our pool for a fixed time
// and prints the throughput. `seed` creates the data the workloads read and write.
//
//   db_bench seed URL TARGETS
//   db_bench run URL WORKLOAD SECONDS CALLERS THREADS PER_THREAD USER COUNTER
//
// WORKLOAD is find_by_id, find_by_user_id, exists or exists_add_entry.

#include "platform/base/awaitable.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/database/postgres/counter_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"
#include "internal/infrastructure/database/postgres/user_repository.hpp"
#include "internal/infrastructure/logging/logger.hpp"

namespace asio = boost::asio;
using namespace quorrel;

namespace {

// Reports each level as disabled and drops what is written, so opening the store adds nothing to
// the shell assignments that `seed` prints.
struct QuietLogger final : logging::Logger {
  bool IsEnabled(logging::Level) const override { return false; }
  void Write(logging::Level, const logging::LogFields*, std::string_view) override {}
};

// Being [[noreturn]], it lets Connect dereference its result right after the check and lets
// RunWorkload leave `kind` unset for an unknown name. Status 1 stays distinct from the 2 of a run
// that counted errors.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "db_bench: %s\n", message.c_str());
  std::exit(1);
}

// Goes through OpenStore, as the server does at start-up, while `run` opens a bare pg::Database
// and so relies on an earlier `seed`.
std::shared_ptr<postgres::Store> Connect(const std::string& url) {
  config::Config config;
  config.DatabaseURL = url;
  QuietLogger logger;
  auto connection = postgres::OpenStore(config, logger);
  if (!connection) Die(connection.error().Message());
  return *connection;
}

// One user with one counter of 1,000 entries, one user with 100 counters of 10 entries each,
// and TARGETS counters with consecutive ids that the adding workload writes to, one per caller
// so that callers do not queue on one row's lock. Prints the ids as shell assignments.
int Seed(const std::string& url, int targets) {
  auto connection = Connect(url);
  auto users = postgres::NewUserRepository(connection->Handle());
  auto counters = postgres::NewCounterRepository(connection->Handle());
  auto result = connection->Handle()->RunBlocking([&]() -> asio::awaitable<base::Result<void>> {
    const base::CallContext ctx;
    auto today = timeutil::ZonedTime::Now().TruncateToUTCDay();
    // The captures live in this lambda object, not in the coroutine's frame, so it has to outlive
    // each awaited call; as a local of the outer coroutine it does.
    auto addEntries = [&](std::int64_t counterID,
                          int count) -> asio::awaitable<base::Result<void>> {
      for (int i = 0; i < count; ++i) {
        entities::CounterEntry entry;
        entry.CounterID = counterID;
        // Values cycle through -3, -2, -1, 1, 1, 2, 3, so none is zero. Each full cycle adds up to
        // 1: a thousand entries total 140 and ten total -5.
        entry.Value = (i % 7) - 3 == 0 ? 1 : (i % 7) - 3;
        // Steps back one day (86400 seconds) per entry and wraps after 60: i = 59 is 59 days ago
        // and i = 60 is today again. The big counter thus has 16 or 17 entries on each date, while
        // the small ones have ten different dates.
        entry.Date = timeutil::ZonedTime::FromUnix(today.UnixSeconds() - (i % 60) * 86400);
        if (auto added = co_await counters->AddEntry(ctx, 0, entry.Date, entry); !added) {
          co_return added.error();
        }
      }
      co_return base::Result<void>();
    };
    entities::User single{0, "bench_single", "single@bench", "hash", {}, {}};
    if (auto r = co_await users->Create(ctx, single); !r) co_return r.error();
    entities::Counter big;
    big.UserID = single.ID;
    big.Name = "thousand entries";
    if (auto r = co_await counters->Create(ctx, big); !r) co_return r.error();
    if (auto r = co_await addEntries(big.ID, 1000); !r) co_return r.error();
    std::int64_t firstTarget = 0;
    for (int i = 0; i < targets; ++i) {
      entities::Counter target;
      target.UserID = single.ID;
      target.Name = "written to";
      if (auto r = co_await counters->Create(ctx, target); !r) co_return r.error();
      if (i == 0) firstTarget = target.ID;
      // Only the first id is printed and Caller derives the others by adding its index, so a gap,
      // for instance from another session creating counters meanwhile, has to fail the seeding.
      if (target.ID != firstTarget + i)
        co_return base::Error::New("target ids are not consecutive");
    }

    entities::User many{0, "bench_many", "many@bench", "hash", {}, {}};
    if (auto r = co_await users->Create(ctx, many); !r) co_return r.error();
    // The hundred here is the list size Caller expects in find_by_user_id; change both together.
    for (int i = 0; i < 100; ++i) {
      entities::Counter c;
      c.UserID = many.ID;
      c.Name = "counter " + std::to_string(i);
      c.Description = "one of a hundred";
      if (auto r = co_await counters->Create(ctx, c); !r) co_return r.error();
      if (auto r = co_await addEntries(c.ID, 10); !r) co_return r.error();
    }
    // Reached only when every step succeeded, so a script gets all four ids or none. SINGLE_USER
    // owns both BIG_COUNTER and the targets; find_by_user_id needs MANY_USER.
    std::printf("SINGLE_USER=%lld\nBIG_COUNTER=%lld\nTARGET_COUNTER=%lld\nMANY_USER=%lld\n",
                static_cast<long long>(single.ID), static_cast<long long>(big.ID),
                static_cast<long long>(firstTarget), static_cast<long long>(many.ID));
    co_return base::Result<void>();
  });
  if (!result) Die(result.error().Message());
  return 0;
}

// State between RunWorkload, which moves the phase forward, and the callers on all threads.
// Callers count locally and add their totals once at the end, so counting causes no contention
// during the measurement.
struct Shared {
  std::atomic<int> phase{0};  // 0 warming up, 1 measuring, 2 stopping
  std::atomic<std::int64_t> done{0}, errors{0};
  std::atomic<int> callersLeft{0};
};

enum class Workload { kFindByID, kFindByUserID, kExists, kExistsAddEntry };

// The adding workload writes to counterID + index: its own counter.
asio::awaitable<void> Caller(Workload workload, Shared& shared,
                             repositories::CounterRepository& counters, std::int64_t userID,
                             std::int64_t counterID, int index) {
  // `seed` must have made at least as many targets as there are callers: with 4 targets from id
  // 10, index 4 would give 14, which is not one of them.
  if (workload == Workload::kExistsAddEntry) counterID += index;
  const base::CallContext ctx;
  std::int64_t done = 0, errors = 0;
  // Relaxed order is enough because no other data is published through the phase. It is tested
  // between operations, so one in flight at the stop still completes.
  while (shared.phase.load(std::memory_order_relaxed) < 2) {
    bool ok = true;
    if (workload == Workload::kFindByID) {
      ok = (co_await counters.FindByID(ctx, counterID, userID)).ok();
    } else if (workload == Workload::kFindByUserID) {
      auto list = co_await counters.FindByUserID(ctx, userID, "");
      // A list of any other length counts as an error, so a wrong USER can't pass for a fast
      // result.
      ok = list.ok() && *list && (*list)->size() == 100;
    } else if (workload == Workload::kExists) {
      auto exists = co_await counters.Exists(ctx, counterID, userID);
      ok = exists.ok() && *exists;
    } else {
      auto exists = co_await counters.Exists(ctx, counterID, userID);
      ok = exists.ok() && *exists;
      // The check and the insert count as one operation together, and a failed check skips the
      // insert.
      if (ok) {
        entities::CounterEntry entry;
        entry.CounterID = counterID;
        entry.Value = 1;
        ok = (co_await counters.AddEntry(ctx, userID, std::nullopt, entry)).ok();
      }
    }
    // The phase is read after the operation: one begun while warming up but finished while
    // measuring counts, one finished after the stop doesn't.
    if (shared.phase.load(std::memory_order_relaxed) == 1) {
      ++(ok ? done : errors);
    }
  }
  shared.done += done;
  shared.errors += errors;
  // Must come after the totals are added, since RunWorkload reads them as soon as this reaches
  // zero.
  --shared.callersLeft;
}

int RunWorkload(int argc, char** argv) {
  if (argc != 10)
    Die("usage: db_bench run URL WORKLOAD SECONDS CALLERS THREADS PER_THREAD USER COUNTER");
  const std::string url = argv[2], workload = argv[3];
  // THREADS must be at least 1, because callers are spread by c % threads.
  const int seconds = std::atoi(argv[4]), callers = std::atoi(argv[5]),
            threads = std::atoi(argv[6]), perThread = std::atoi(argv[7]);
  const std::int64_t userID = std::atoll(argv[8]), counterID = std::atoll(argv[9]);
  Workload kind;
  if (workload == "find_by_id") {
    kind = Workload::kFindByID;
  } else if (workload == "find_by_user_id") {
    kind = Workload::kFindByUserID;
  } else if (workload == "exists") {
    kind = Workload::kExists;
  } else if (workload == "exists_add_entry") {
    kind = Workload::kExistsAddEntry;
  } else {
    Die("unknown workload " + workload);
  }

  // One context per thread, hence the concurrency hint of 1. They are declared outside the block
  // below so that they outlive the database and its repository.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int t = 0; t < threads; ++t)
    contexts.push_back(std::make_unique<asio::io_context>(1));
  Shared shared;
  shared.callersLeft = callers;
  {
    auto db = std::make_shared<pg::Database>(pg::Database::Options{url, perThread});
    auto counters = postgres::NewCounterRepository(db);
    for (int c = 0; c < callers; ++c) {
      // Round robin: 10 callers on 4 threads give 3, 3, 2 and 2.
      auto& io = *contexts[static_cast<std::size_t>(c % threads)];
      asio::co_spawn(io, Caller(kind, shared, *counters, userID, counterID, c),
                     [](std::exception_ptr e) {
                       // Rethrowing here leaves run() and terminates the process; otherwise a
                       // caller that threw would never lower callersLeft and the wait below would
                       // not end.
                       if (e) std::rethrow_exception(e);
                     });
    }
    // Started after the callers are queued, as run() returns at once on a context without work.
    std::vector<std::thread> running;
    for (auto& io : contexts)
      running.emplace_back([&io] { io->run(); });

    std::this_thread::sleep_for(std::chrono::seconds(1));
    shared.phase = 1;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    shared.phase = 2;
    // The measured time is used because a sleep can overshoot: 50,000 operations in 10.01 seconds
    // print as 4995, not 5000.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stopping the contexts earlier would abandon callers before they add their totals.
    while (shared.callersLeft.load() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& io : contexts)
      io->stop();
    for (auto& t : running)
      t.join();
    std::printf("%s ops_per_second=%.0f errors=%lld\n", workload.c_str(),
                static_cast<double>(shared.done.load()) / elapsed,
                static_cast<long long>(shared.errors.load()));
    db.reset();
    counters.reset();
  }
  return shared.errors.load() == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "seed") return Seed(argv[2], std::atoi(argv[3]));
  if (argc >= 2 && std::string(argv[1]) == "run") return RunWorkload(argc, argv);
  Die("usage: db_bench seed URL | db_bench run ...");
}

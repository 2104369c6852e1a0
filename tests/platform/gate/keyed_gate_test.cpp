/*
 * Drives a KeyedGate, which admits a fixed number of holders per key and lets the rest wait in the
 * order they came. The fixture spawns each statement as a coroutine on one io_context and polls at
 * once, so a statement has run until it holds a pass, has failed or waits before the test goes on.
 * Dropping a pass frees its place, and the poll after it lets the next waiter resume. Two tests do
 * without the fixture: one shares a gate among four threads, the other destroys the gate while a
 * pass and two waits are alive.
 */
#include "platform/gate/keyed_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quorrel::gate {
namespace {

namespace asio = boost::asio;
using base::CallContext;
using base::CancelSource;
using Clock = std::chrono::steady_clock;

// Enter hands back whichever of these two ended a wait, so their texts must differ for a test to
// tell the reasons apart.
const base::Error kCancelled = base::Error::New("cancelled");
const base::Error kTimedOut = base::Error::New("timed out");

class KeyedGateTest : public ::testing::Test {
 protected:
  explicit KeyedGateTest(std::size_t holders = 1) : gate_(holders) {}
  // Starts a statement named `name` entering `key`; what it got is in passes_ or failures_.
  void enter(const std::string& name, const std::string& key, CallContext context = {},
             Clock::time_point deadline = Clock::time_point::max()) {
    // The lambda captures its arguments by value because a waiting coroutine outlives this call
    // and the caller's strings.
    asio::co_spawn(
        io_,
        [this, name, key, context, deadline]() -> asio::awaitable<void> {
          auto pass = co_await gate_.Enter(context, key, deadline, kCancelled, kTimedOut);
          if (pass) {
            // Recorded on admission, not on arrival, so order_ shows the order in which turns were
            // given.
            order_.push_back(name);
            // The map keeps the pass alive after the coroutine ends; left in the local result, it
            // would give its place back at once. Names must differ among current holders, since
            // emplace does not replace an entry.
            passes_.emplace(name, std::move(*pass));
          } else {
            failures_.emplace(name, pass.error().Message());
          }
        },
        asio::detached);
    poll();
  }
  void poll() {
    // A loop that ran out of work is stopped, and poll would then return without running anything
    // until it is restarted.
    io_.restart();
    io_.poll();
  }
  void leave(const std::string& name) {
    // Destroying the pass is what gives the place back; the poll then runs the waiter whose turn
    // has come.
    passes_.erase(name);
    poll();
  }

  // Members are destroyed in reverse order, so passes still held at the end of a test go back
  // before the gate and the loop are gone.
  asio::io_context io_;
  KeyedGate gate_;
  std::vector<std::string> order_;
  std::map<std::string, KeyedGate::Pass> passes_;
  std::map<std::string, std::string> failures_;
};

TEST_F(KeyedGateTest, OneKeyIsHeldByOneStatementAtATimeInTheOrderTheyCame) {
  enter("a", "counter 1");
  for (const char* name : {"b", "c", "d"})
    enter(name, "counter 1");
  enter("other key", "counter 2");
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "other key"}));
  EXPECT_EQ(gate_.Waiting("counter 1"), 3u);
  EXPECT_EQ(gate_.Waiting("counter 2"), 0u);
  for (const char* name : {"a", "b", "c"}) {
    leave(name);
    // Each leave swaps one holder of "counter 1" for the next, so the count stays at two: that
    // holder and "other key".
    EXPECT_EQ(passes_.size(), 2u) << "after " << name;
  }
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "other key", "b", "c", "d"}));
  leave("d");
  EXPECT_EQ(gate_.Waiting("counter 1"), 0u);
  enter("e", "counter 1");
  EXPECT_EQ(passes_.count("e"), 1u) << "a key nobody holds is free at once";
  EXPECT_TRUE(failures_.empty());
}

TEST_F(KeyedGateTest, AWaiterThatGivesUpLeavesTheLineAndTheNextOneMovesUp) {
  CancelSource early;
  early.Cancel();
  enter("a", "k");
  enter("cancelled before", "k", early.Context());
  CancelSource later;
  enter("cancelled while waiting", "k", later.Context());
  enter("expires", "k", {}, Clock::now() + std::chrono::milliseconds(20));
  enter("waits", "k");
  // Three, not four: the statement whose context was cancelled beforehand never stays in line.
  EXPECT_EQ(gate_.Waiting("k"), 3u);
  later.Cancel();
  poll();
  // The deadline passes in real time, so the loop is run in steps of at most 10 ms until the
  // failure shows up, giving up after about 200 steps, or two seconds.
  for (int i = 0; i < 200 && !failures_.count("expires"); ++i) {
    io_.restart();
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failures_["cancelled before"], kCancelled.Message());
  EXPECT_EQ(failures_["cancelled while waiting"], kCancelled.Message());
  EXPECT_EQ(failures_["expires"], kTimedOut.Message());
  EXPECT_EQ(gate_.Waiting("k"), 1u);
  // The two waiters that gave up stood ahead of "waits", so its admission shows that they take no
  // turn.
  leave("a");
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "waits"}));
  // Cancelling after the turn came changes nothing for the holder.
  CancelSource holder;
  leave("waits");
  enter("holder", "k", holder.Context());
  holder.Cancel();
  poll();
  // "next" has to wait here, which shows that the late cancel did not free the holder's place.
  enter("next", "k");
  EXPECT_EQ(passes_.count("holder"), 1u);
  leave("holder");
  EXPECT_EQ(passes_.count("next"), 1u);
}

class KeyedGateOfTwoTest : public KeyedGateTest {
 protected:
  KeyedGateOfTwoTest() : KeyedGateTest(2) {}
};

TEST_F(KeyedGateOfTwoTest, AKeyHasRoomForItsHoldersAndTheRestWaitInTurn) {
  for (const char* name : {"a", "b", "c", "d"})
    enter(name, "user 7");
  enter("another user", "user 8");
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b", "another user"}));
  EXPECT_EQ(gate_.Waiting("user 7"), 2u);
  // "b" leaves before "a", yet "c" gets the place: any freed place goes to the head of the line,
  // whoever held it.
  leave("b");
  EXPECT_EQ(order_.back(), "c");
  leave("a");
  leave("c");
  leave("d");
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b", "another user", "c", "d"}));
  enter("e", "user 7");
  enter("f", "user 7");
  EXPECT_EQ(passes_.count("f"), 1u) << "both places are free again";
}

TEST(KeyedGate, StatementsFromManyThreadsNeverOverlap) {
  KeyedGate gate;
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (int t = 0; t < kThreads; ++t) {
    loops.push_back(std::make_unique<asio::io_context>());
    // All 800 coroutines are spawned before a thread starts, as run returns at once on a loop
    // without work.
    for (int i = 0; i < kEach; ++i) {
      asio::co_spawn(
          *loops.back(),
          [&]() -> asio::awaitable<void> {
            auto pass =
                co_await gate.Enter({}, "hot", Clock::time_point::max(), kCancelled, kTimedOut);
            EXPECT_TRUE(pass.ok());
            const int now = ++inside;
            int seen = most.load();
            // Raises most to now unless another thread has already recorded as much. A failed
            // exchange reloads seen, so with now at 2 and seen at 1 it retries until most is at
            // least 2.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Held across a turn of the loop, as a statement is held across its round trip.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            // Counted out while the pass is still held, as the pass is destroyed when the
            // coroutine ends. The other way round, the next holder could count itself in first and
            // make most 2 without a real overlap.
            --inside;
            ++done;
          },
          asio::detached);
    }
  }
  std::vector<std::thread> threads;
  for (auto& loop : loops)
    threads.emplace_back([&loop] { loop->run(); });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(done.load(), kThreads * kEach);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(gate.Waiting("hot"), 0u);
}

// What a gate hands out, and the waits it runs, hold its state themselves: a pass given back after
// the gate is gone, and a wait whose deadline comes after it, touch nothing freed (ASan sees it).
TEST(KeyedGate, PassesAndWaitsMayOutliveTheGate) {
  asio::io_context io;
  auto gate = std::make_unique<KeyedGate>(1);
  std::optional<KeyedGate::Pass> held;
  std::optional<base::Result<KeyedGate::Pass>> late, cancelledWait;
  CancelSource cancel;
  auto enter = [&](std::optional<base::Result<KeyedGate::Pass>>& out, CallContext context,
                   Clock::time_point deadline) {
    asio::co_spawn(
        io,
        [&out, &gate, context, deadline]() -> asio::awaitable<void> {
          KeyedGate& entered = *gate;  // the gate may be gone once this resumes
          out = co_await entered.Enter(context, "row", deadline, kCancelled, kTimedOut);
        },
        asio::detached);
  };
  std::optional<base::Result<KeyedGate::Pass>> first;
  enter(first, {}, Clock::time_point::max());
  enter(late, {}, Clock::now() + std::chrono::milliseconds(20));
  enter(cancelledWait, cancel.Context(), Clock::time_point::max());
  // The spawns above have only queued the coroutines. This poll starts them in order: the first
  // takes the only place and the other two wait.
  io.poll();
  ASSERT_TRUE(first && first->ok());
  // The place moves into held, so destroying the emptied result gives nothing back and both waits
  // stay in line.
  held = std::move(**first);
  first.reset();
  EXPECT_EQ(gate->Waiting("row"), 2u);

  // The gate goes before the cancel and before the loop runs again, so both waits end without it.
  gate.reset();
  cancel.Cancel();
  io.run();  // until the deadline has ended the other wait
  ASSERT_TRUE(late && cancelledWait);
  ASSERT_FALSE(late->ok());
  EXPECT_EQ(late->error().Message(), "timed out");
  ASSERT_FALSE(cancelledWait->ok());
  EXPECT_EQ(cancelledWait->error().Message(), "cancelled");
  held.reset();  // gives its place back to the gate's state, which it keeps alive
}

}  // namespace
}  // namespace quorrel::gate

#include "platform/web/connection_table.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace quorrel::web {
namespace {

// Gives the phases short limits, the shortest being one second, which yields the 250 ms sweep
// period that the sweep counts below rely on. Changing a value here changes those counts.
ConnectionLimits limits() {
  ConnectionLimits l;
  l.header = std::chrono::seconds(1);
  l.body = std::chrono::seconds(2);
  l.idle = std::chrono::seconds(3);
  l.write = std::chrono::seconds(1);
  return l;
}

TEST(ConnectionTable, SweepsAQuarterOfTheShortestLimitApart) {
  EXPECT_EQ(ConnectionTable(limits()).Period(), std::chrono::milliseconds(250));
  ConnectionLimits slow;  // the defaults: 10, 30, 75 and 30 seconds
  // A quarter of the shortest default would be 2500 ms, so this shows that the period is capped at
  // one second.
  EXPECT_EQ(ConnectionTable(slow).Period(), std::chrono::milliseconds(1000));
}

// With sweeps 250 ms apart, a phase of limit L seconds must survive 4 L sweeps after it began
// (it may have begun just before a sweep) and expire on the next.
TEST(ConnectionTable, EachPhaseExpiresJustAfterItsLimit) {
  struct Case {
    ConnectionPhase phase;
    int survives;  // sweeps; -1 for never
  } cases[] = {
      {ConnectionPhase::Header, 4},    {ConnectionPhase::Body, 8},
      {ConnectionPhase::Idle, 12},     {ConnectionPhase::Writing, 4},
      {ConnectionPhase::Handling, -1}, {ConnectionPhase::Closing, -1},
  };
  boost::asio::io_context ioc;
  for (const Case& c : cases) {
    ConnectionTable table(limits());
    boost::asio::ip::tcp::socket socket(ioc);
    Connection connection(table, socket);
    connection.Enter(c.phase);
    // For phases without a limit, 100 sweeps stand for 25 seconds, well past the longest limit of
    // 3 seconds.
    const int sweeps = c.survives < 0 ? 100 : c.survives;
    for (int i = 0; i < sweeps; ++i)
      table.Sweep();
    EXPECT_FALSE(connection.Expired()) << static_cast<int>(c.phase);
    table.Sweep();
    EXPECT_EQ(connection.Expired(), c.survives >= 0) << static_cast<int>(c.phase);
  }
}

TEST(ConnectionTable, TouchRestartsTheClockAndEnterClearsAnExpiry) {
  boost::asio::io_context ioc;
  ConnectionTable table(limits());
  boost::asio::ip::tcp::socket socket(ioc);
  Connection connection(table, socket);
  connection.Enter(ConnectionPhase::Body);
  // Twenty sweeps are 5 seconds against a body limit of 2, so the connection survives through
  // Touch alone.
  for (int i = 0; i < 20; ++i) {
    table.Sweep();
    connection.Touch();  // bytes keep arriving
  }
  EXPECT_FALSE(connection.Expired());
  // The limit of 2 seconds is 8 sweeps, and the ninth after the last Touch expires it.
  for (int i = 0; i < 9; ++i)
    table.Sweep();
  EXPECT_TRUE(connection.Expired());
  connection.Enter(ConnectionPhase::Handling);
  EXPECT_FALSE(connection.Expired());
}

// Limits of 2 s with 100 bytes a second: a body may take 2 s plus 10 ms per byte received,
// however evenly its bytes come; sweeps are 250 ms apart.
TEST(ConnectionTable, ABodyMustKeepItsRateWhateverItsPauses) {
  struct Case {
    const char* name;
    std::size_t bytesPerSweep;
    int survives;  // sweeps; -1 for all 1000
  } cases[] = {
      // 4 bytes a second, so 2 s and a little: t = 2 + 0.04 t.
      {"a byte every sweep", 1, 9},  {"40 % of the rate", 10, 14},  // t = 2 + 0.4 t, 3.3 s
      {"80 % of the rate", 20, 40},                                 // t = 2 + 0.8 t, 10 s
      {"96 % of the rate", 24, 200},                                // t = 2 + 0.96 t, 50 s
      {"the rate", 25, -1},          {"above the rate", 200, -1},
  };
  ConnectionLimits rated = limits();
  rated.body = std::chrono::seconds(2);
  rated.header = std::chrono::seconds(1);
  rated.bodyMinRate = 100;
  boost::asio::io_context ioc;
  for (const Case& c : cases) {
    ConnectionTable table(rated);
    ASSERT_EQ(table.Period(), std::chrono::milliseconds(250));
    boost::asio::ip::tcp::socket socket(ioc);
    Connection connection(table, socket);
    connection.Enter(ConnectionPhase::Body);
    connection.StartBody();
    int survived = 0;
    for (; survived < 1000 && !connection.Expired(); ++survived) {
      table.Sweep();
      if (!connection.Expired()) connection.BodyReceived(c.bytesPerSweep);
    }
    EXPECT_EQ(survived - 1, c.survives < 0 ? 999 : c.survives) << c.name;
  }
}

TEST(ConnectionTable, WithoutARateOnlyThePauseCounts) {
  ConnectionLimits unrated = limits();
  unrated.bodyMinRate = 0;
  boost::asio::io_context ioc;
  ConnectionTable table(unrated);
  boost::asio::ip::tcp::socket socket(ioc);
  Connection connection(table, socket);
  connection.Enter(ConnectionPhase::Body);
  connection.StartBody();
  for (int i = 0; i < 400; ++i) {
    table.Sweep();
    connection.BodyReceived(1);
  }
  EXPECT_FALSE(connection.Expired());
}

TEST(ConnectionTable, ConnectionsLeaveTheTableInAnyOrder) {
  boost::asio::io_context ioc;
  ConnectionTable table(limits());
  boost::asio::ip::tcp::socket socket(ioc);
  auto a = std::make_unique<Connection>(table, socket);
  auto b = std::make_unique<Connection>(table, socket);
  auto c = std::make_unique<Connection>(table, socket);
  EXPECT_EQ(table.Size(), 3u);
  // Removes the middle entry, then the first, so the remaining one must still be reachable after
  // both neighbours are gone.
  b.reset();
  a.reset();
  int seen = 0;
  table.ForEach([&](Connection& each) {
    EXPECT_EQ(&each, c.get());
    ++seen;
  });
  EXPECT_EQ(seen, 1);
  c.reset();
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
}  // namespace quorrel::web

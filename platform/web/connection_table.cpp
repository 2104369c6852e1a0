#include "platform/web/connection_table.hpp"

#include <algorithm>

namespace quorrel::web {

namespace {

// The index of a phase's limit, or -1 for the phases without one.
int limitIndex(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::Idle:
      return 0;
    case ConnectionPhase::Header:
      return 1;
    case ConnectionPhase::Body:
      return 2;
    case ConnectionPhase::Writing:
      return 3;
    case ConnectionPhase::Handling:
    case ConnectionPhase::Closing:
      break;
  }
  return -1;
}

}  // namespace

Connection::Connection(ConnectionTable& table, boost::asio::ip::tcp::socket& socket)
    : table_(table), socket_(socket), since_(table.tick_) {
  table_.add(*this);
}

Connection::~Connection() {
  table_.remove(*this);
}

void Connection::Enter(ConnectionPhase phase) {
  phase_ = phase;
  expired_ = false;
  since_ = table_.tick_;
}

void Connection::Touch() {
  since_ = table_.tick_;
}

void Connection::StartBody() {
  bodySince_ = table_.tick_;
  bodyBytes_ = 0;
}

void Connection::BodyReceived(std::size_t bytes) {
  since_ = table_.tick_;
  bodyBytes_ += bytes;
}

void Connection::Close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

ConnectionTable::ConnectionTable(const ConnectionLimits& limits)
    : bodyGrace_(limits.body), bodyMinRate_(limits.bodyMinRate) {
  // A quarter of the shortest limit, so that a limit is kept to within half of itself at
  // worst; never more often than 20 times a second, never less than once a second.
  const auto shortest = std::min({limits.idle, limits.header, limits.body, limits.write});
  period_ = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(shortest) / 4,
                       std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
  limitTicks_[0] = ticksFor(limits.idle);
  limitTicks_[1] = ticksFor(limits.header);
  limitTicks_[2] = ticksFor(limits.body);
  limitTicks_[3] = ticksFor(limits.write);
}

std::uint64_t ConnectionTable::ticksFor(std::chrono::milliseconds limit) const {
  return static_cast<std::uint64_t>((limit + period_ - std::chrono::milliseconds(1)) / period_);
}

bool ConnectionTable::bodyTooSlow(std::uint64_t elapsed, std::uint64_t bytes) const {
  if (bodyMinRate_ == 0) return false;
  // Bodies are at most a few GiB, so the product stays far below the type's range.
  const std::chrono::milliseconds earned(bytes * 1000 / bodyMinRate_);
  return elapsed > ticksFor(bodyGrace_ + earned);
}

void ConnectionTable::Sweep() {
  ++tick_;
  ForEach([this](Connection& c) {
    const int index = limitIndex(c.phase_);
    if (index < 0 || c.expired_) return;
    // A phase that began during tick s has lasted more than (tick_ - s - 1) periods: expire
    // only once that alone exceeds the limit, so that no connection is cut early.
    const bool tooSlow =
        c.phase_ == ConnectionPhase::Body && bodyTooSlow(tick_ - c.bodySince_, c.bodyBytes_);
    if (tick_ - c.since_ <= limitTicks_[index] && !tooSlow) return;
    c.expired_ = true;
    boost::system::error_code ignored;
    c.socket_.cancel(ignored);
  });
}

void ConnectionTable::add(Connection& connection) {
  connection.next_ = head_;
  if (head_ != nullptr) head_->prev_ = &connection;
  head_ = &connection;
  ++size_;
}

void ConnectionTable::remove(Connection& connection) {
  if (connection.prev_ != nullptr) {
    connection.prev_->next_ = connection.next_;
  } else {
    head_ = connection.next_;
  }
  if (connection.next_ != nullptr) connection.next_->prev_ = connection.prev_;
  --size_;
}

}  // namespace quorrel::web

#include "platform/pg/pool.hpp"

#include "platform/pg/connection.hpp"

namespace quorrel::pg::detail {

namespace {

base::Result<std::shared_ptr<const ConnectSettings>> Share(base::Result<ConnectSettings> s) {
  if (!s) return s.error();
  return std::make_shared<const ConnectSettings>(std::move(*s));
}

constexpr std::size_t kBatchJoinLimit = 8;

base::Error Canceled() {
  return base::Error::New("the statement was canceled: request canceled");
}

// libpq sends a text parameter up to its first NUL byte, so a value holding one would reach the
// server cut short. The server refuses NUL in text anyway; we refuse it the same way, unsent.
base::Result<void> CheckTextParams(const Params& params) {
  for (const Param& param : params) {
    if (!param.IsNull() && param.Text().find('\0') != std::string::npos) {
      return base::Error::New(
          "ERROR: invalid byte sequence for encoding \"UTF8\": 0x00 (SQLSTATE 22021)");
    }
  }
  return {};
}

}  // namespace

Pool::Pool(boost::asio::any_io_executor executor, base::Result<ConnectSettings> settings, int size)
    : executor_(std::move(executor)),
      settings_(Share(std::move(settings))),
      slots_(static_cast<std::size_t>(size > 0 ? size : 1)),
      alive_(std::make_shared<bool>(true)) {}

Pool::~Pool() {
  Shutdown(base::Error::New("the database handle is closed"));
  *alive_ = false;
}

void Pool::Shutdown(const base::Error& why) {
  shutDown_ = true;
  auto slots = std::move(slots_);
  slots_.assign(slots.size(), nullptr);
  for (auto& connection : slots) {
    if (connection) connection->Close(why);
  }
}

void Pool::Drain() {
  shutDown_ = true;
  for (const auto& connection : std::vector<std::shared_ptr<Connection>>(slots_)) {
    if (connection) connection->CloseWhenIdle();
  }
}

void Pool::OpenAll() {
  if (shutDown_ || !settings_) return;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) Open(i);
  }
}

Pool::Stats Pool::GetStats() const {
  Stats stats;
  for (const auto& connection : slots_) {
    if (!connection) continue;
    if (connection->GetState() == Connection::State::kReady) ++stats.open;
    if (connection->GetState() == Connection::State::kConnecting) ++stats.connecting;
  }
  return stats;
}

std::shared_ptr<Connection> Pool::Open(std::size_t slot) {
  auto connection = std::make_shared<Connection>(executor_, *settings_);
  slots_[slot] = connection;
  std::weak_ptr<Connection> weak = connection;
  connection->Start([this, slot, weak, alive = alive_](bool wasReady) {
    if (!*alive) return;
    if (slot < slots_.size() && slots_[slot] == weak.lock()) slots_[slot] = nullptr;
    if (!wasReady) retryAfter_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  });
  return connection;
}

std::shared_ptr<Connection> Pool::Pick() {
  std::shared_ptr<Connection> best, fallback;
  std::size_t emptySlot = slots_.size();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const auto& connection = slots_[i];
    if (!connection) {
      if (emptySlot == slots_.size()) emptySlot = i;
      continue;
    }
    if (connection->GetState() == Connection::State::kReady && !connection->Holding()) {
      // A connection that is about to send a batch takes more statements into it while it is
      // not too long: one transmission carries them all (see Connection::SendBatch).
      if (connection->BatchPending() && connection->Load() < kBatchJoinLimit) {
        best = connection;
        break;
      }
      if (!best || connection->Load() < best->Load()) best = connection;
    } else if (!fallback || connection->Load() < fallback->Load()) {
      fallback = connection;  // connecting, or held back by a cancel
    }
  }
  if (emptySlot < slots_.size()) {
    // Replace a lost connection: at once when nothing else can take the statement, otherwise in
    // the background unless the last attempt failed a moment ago.
    if (!best && !fallback) return Open(emptySlot);
    if (std::chrono::steady_clock::now() >= retryAfter_) Open(emptySlot);
  }
  return best ? best : fallback;
}

boost::asio::awaitable<base::Result<Rows>> Pool::Query(const base::CallContext& context,
                                                       std::string sql, Params params) {
  if (shutDown_) co_return base::Error::New("the database handle is closed");
  if (!settings_) co_return settings_.error();
  if (context.Cancelled()) co_return Canceled();
  if (auto sendable = CheckTextParams(params); !sendable) co_return sendable.error();
  const std::shared_ptr<bool> alive = alive_;
  Statement statement;
  statement.sql = &sql;
  statement.params = &params;
  for (int attempt = 0;; ++attempt) {
    statement.Reset();
    std::shared_ptr<Connection> connection = Pick();
    connection->Submit(&statement);
    {
      auto registration = context.OnCancel([&statement, &connection] {
        if (statement.done) return;
        connection->Withdraw(&statement);
        statement.Finish(Canceled());
      });
      co_await WaitFor(statement);
    }
    // Only a statement that never reached the server is tried again, and only once.
    if (statement.unsent && attempt == 0 && *alive && !shutDown_) continue;
    co_return std::move(*statement.result);
  }
}

}  // namespace quorrel::pg::detail

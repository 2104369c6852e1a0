#pragma once

// Internal to platform/pg: the connections of one I/O thread.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/pg/connect_settings.hpp"
#include "platform/pg/param.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::pg::detail {

class Connection;

// A fixed number of connection slots, opened on first use and kept. A broken connection is
// dropped from its slot and replaced on demand; a failed connect attempt delays background
// replacement for a second so that a refusing server is not hammered.
class Pool {
 public:
  Pool(boost::asio::any_io_executor executor, base::Result<ConnectSettings> settings, int size);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  boost::asio::awaitable<base::Result<Rows>> Query(const base::CallContext& context,
                                                   std::string sql, Params params);

  // Starts opening every empty slot's connection, without waiting for it.
  void OpenAll();

  // Takes no statement any more and closes each connection once its statements are answered.
  void Drain();

  // Closes every connection and fails whatever they still carry.
  void Shutdown(const base::Error& why);

  struct Stats {
    int open = 0;        // connected and usable
    int connecting = 0;  // connect attempts under way
  };
  Stats GetStats() const;

  const boost::asio::any_io_executor& Executor() const { return executor_; }

 private:
  std::shared_ptr<Connection> Pick();
  std::shared_ptr<Connection> Open(std::size_t slot);

  boost::asio::any_io_executor executor_;
  base::Result<std::shared_ptr<const ConnectSettings>> settings_;
  std::vector<std::shared_ptr<Connection>> slots_;
  std::chrono::steady_clock::time_point retryAfter_{};
  bool shutDown_ = false;
  std::shared_ptr<bool> alive_;
};

}  // namespace quorrel::pg::detail

#pragma once

#include <memory>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/httpmux/mux.hpp"

namespace quorrel::httpmux {

// A plain HTTP/1.1 server for a ServeMux: one thread, a coroutine per connection, keep-alive,
// no time-outs.
class Server {
 public:
  // Binds and listens on "host:port"; an empty host (":9090") means every local interface.
  // Fails when the address is malformed or cannot be bound.
  static base::Result<std::unique_ptr<Server>> Listen(std::string_view address);
  ~Server();

  unsigned short Port() const;

  // Serves connections on the calling thread until Stop() is called.
  void Serve(const ServeMux& mux);
  // Makes Serve return; safe from any thread.
  void Stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Listens on `address` and serves `mux` on a detached thread for the rest of the process.
// Returns at once; when listening fails the thread ends without a word.
void ServeInBackground(std::string address, const ServeMux& mux);

}  // namespace quorrel::httpmux

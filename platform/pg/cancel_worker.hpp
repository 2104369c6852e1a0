#pragma once

#include <functional>

struct pg_cancel;  // libpq's PGcancel

namespace quorrel::pg {

// Sends cancel requests to the server on a background thread: PQcancel opens a connection of
// its own and waits for the server, which an I/O thread must never do. `done` runs on the worker
// thread after the request was delivered (or failed); it must only hand work back to its owner.
void SendCancelInBackground(pg_cancel* cancel, std::function<void()> done);

}  // namespace quorrel::pg

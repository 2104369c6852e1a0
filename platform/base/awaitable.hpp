#pragma once

// Asio's coroutine type. Boost 1.74's awaitable.hpp uses std::exchange without including
// <utility>, so files include Asio's coroutine support through here, ahead of other Asio headers.
#include <utility>

#include <boost/asio/awaitable.hpp>

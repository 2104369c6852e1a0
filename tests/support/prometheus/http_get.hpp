#pragma once

#include <string>

namespace quorrel::test_support {

// The raw HTTP/1.1 answer to GET `target` on 127.0.0.1:port; empty when nothing answers.
std::string HttpGet(int port, const std::string& target);

// HttpGet, retried until something listens on the port (up to about a minute).
std::string HttpGetWhenListening(int port, const std::string& target);

}  // namespace quorrel::test_support

#pragma once

#include <string>

namespace quorrel::metrics {

// The raw HTTP/1.1 answer to GET `target` on 127.0.0.1:port; empty when nothing answers.
std::string httpGet(int port, const std::string& target);

// httpGet, retried until something listens on the port (up to about a minute).
std::string httpGetWhenListening(int port, const std::string& target);

}  // namespace quorrel::metrics

#pragma once

#include <cstdint>

namespace quorrel::base {

// Raises the soft limit on open file descriptors to the hard limit, so that a server can hold
// as many connections as the system lets it; returns the soft limit in force afterwards.
std::uint64_t RaiseDescriptorLimit();

}  // namespace quorrel::base

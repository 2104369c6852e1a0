/*
 * Reads the current limits and lifts the soft one; a refused change returns the old value, and
 * limits that cannot be read give 1024.
 */
#include "platform/base/descriptor_limit.hpp"

#include <sys/resource.h>

namespace quorrel::base {

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quorrel::base

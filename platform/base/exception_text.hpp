#pragma once

#include <exception>
#include <string>

namespace quorrel::base {

// The text of a caught exception: what() of a std::exception, a thrown string as it is,
// "unknown exception" otherwise.
std::string DescribeException(const std::exception_ptr& failure);

}  // namespace quorrel::base

/*
 * Rethrows the stored exception to recover its type; the pointer must not be null, as
 * std::rethrow_exception requires.
 */
#include "platform/base/exception_text.hpp"

namespace quorrel::base {

std::string DescribeException(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quorrel::base

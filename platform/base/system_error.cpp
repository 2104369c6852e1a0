#include "platform/base/system_error.hpp"

#include <cctype>
#include <cstring>

namespace quorrel::base {

std::string ErrnoText(int errnum) {
  char buf[256];
  // The GNU strerror_r returns its text, which may or may not be in buf.
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error SystemError(std::string_view operation, std::string_view subject, int errnum) {
  std::string message(operation);
  message += ' ';
  message += subject;
  message += ": ";
  message += ErrnoText(errnum);
  return Error::New(std::move(message));
}

}  // namespace quorrel::base

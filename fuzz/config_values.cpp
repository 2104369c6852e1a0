// Settings come from the environment and environment files: the database URL is masked for the
// summary and the log directory becomes a path. Checks properties that a slip would break.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/infrastructure/config/config.hpp"
#include "platform/fs/path.hpp"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A URL with nothing to hide is shown as it is; the password of user information never
  // shows.
  const std::string masked = config::MaskDatabaseURL(text);
  const size_t scheme = text.find("://");
  const bool oneScheme =
      scheme != std::string_view::npos && text.find("://", scheme + 3) == std::string_view::npos;
  if (!oneScheme && masked != "***") std::abort();
  if (oneScheme && text.find('@') == std::string_view::npos &&
      text.find("password") == std::string_view::npos && masked != text) {
    std::abort();
  }
  // Where libpq reads a password (the user information ends at the first "@", before any
  // "/"), the summary shows the user and "***" in its place, or "***" from the scheme on.
  if (oneScheme) {
    const std::string_view rest = text.substr(scheme + 3);
    const size_t end = rest.find_first_of("@/");
    const size_t colon = rest.find(':');
    if (end != std::string_view::npos && rest[end] == '@' && colon < end) {
      const std::string head(text.substr(0, scheme + 3));
      const bool userKept =
          masked.rfind(head + std::string(rest.substr(0, colon)) + ":***@", 0) == 0;
      const bool allMasked = masked.rfind(head + "***", 0) == 0;
      if (!userKept && !allMasked) std::abort();
    }
  }

  // A cleaned path is clean already, has no empty or "." elements and no trailing separator.
  const std::string clean = fs::CleanPath(text);
  if (fs::CleanPath(clean) != clean) std::abort();
  if (clean.empty() || clean.find("//") != std::string::npos) std::abort();
  if (clean.size() > 1 && clean.back() == '/') std::abort();
  if (clean.find("/./") != std::string::npos || clean.rfind("./", 0) == 0) std::abort();

  (void)config::ParseEnvironment(text);
  return 0;
}

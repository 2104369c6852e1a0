#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorrel::pg {

// One statement parameter, always sent as text so that the server infers its type from the
// statement. A null parameter is sent as SQL NULL.
class Param {
 public:
  static Param Null() {
    Param p{std::string()};
    p.null_ = true;
    return p;
  }

  Param(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  Param(std::string_view text) : text_(text) {}        // NOLINT
  Param(const char* text) : text_(text) {}             // NOLINT

  template <std::integral I>
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char>) Param(I value)  // NOLINT
      : text_(std::to_string(value)) {}

  bool IsNull() const { return null_; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  bool null_ = false;
};

using Params = std::vector<Param>;

// What a statement does to rows, as its caller declares it. A read (a SELECT without a locking
// clause) never waits for another session and may be pipelined with others; a write may take
// row locks and wait for them, so it is sent alone on its connection. A statement declared as
// neither is a write.
enum class Access { Read, Write };

}  // namespace quorrel::pg

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace quorrel::handlers {

// A decimal integer: an optional "+" or "-", one or more ASCII digits and nothing else, within
// the signed 64-bit range (leading zeros allowed).
std::optional<std::int64_t> ParseInt64(std::string_view text);

// The text of member `key` of a decoded body, its name matched as the binder matches names
// (exactly or, failing that, ignoring ASCII case). `absent` holds when the member is missing
// or null (or the body is no object); `ok` is false when it holds anything but text.
struct TextMember {
  bool ok = true;
  std::optional<std::string> text;
};
TextMember FindTextMember(const json::Value& body, std::string_view key);

}  // namespace quorrel::handlers

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/bind.hpp"

namespace quorrel::bindtest {

// The line the binder writes for a field that fails `tag`.
inline std::string FailureLine(std::string_view record, std::string_view field,
                               std::string_view tag) {
  std::string text = "Key: '";
  text.append(record).append(".").append(field);
  text.append("' Error:Field validation for '").append(field);
  text.append("' failed on the '").append(tag).append("' tag");
  return text;
}

// Binds `body` (none: no body at all) into `record`; the failure text, or "" on success.
template <typename R>
std::string BindFailure(std::optional<std::string_view> body, R& record) {
  auto bound = json::Bind(body, record);
  return bound.ok() ? "" : bound.error().Message();
}

}  // namespace quorrel::bindtest

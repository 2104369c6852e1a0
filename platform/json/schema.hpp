#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorrel::json {

// Binding rules a record field may carry; they run in the order given.
enum class RuleKind : std::uint8_t { Required, Min, Max, Email };

struct Rule {
  RuleKind kind = RuleKind::Required;
  std::uint32_t limit = 0;  // for Min and Max: a number of code points
};

// The rule's name as it appears in failure lines ("required", "min", "max", "email").
constexpr std::string_view RuleTag(RuleKind kind) {
  switch (kind) {
    case RuleKind::Required:
      return "required";
    case RuleKind::Min:
      return "min";
    case RuleKind::Max:
      return "max";
    case RuleKind::Email:
      return "email";
  }
  return "";
}

inline constexpr std::size_t kMaxRules = 4;
// The most fields one bound record may have.
inline constexpr std::size_t kMaxRecordFields = 64;

// The member types a record field can be decoded into and validated as. OptionalString is a
// std::optional<std::string>: see DecodeRecord for what fills it.
enum class FieldType : std::uint8_t { String, Int64, Bool, Double, OptionalString };

// The word for a field type in decoding messages.
constexpr std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::String:
    case FieldType::OptionalString:
      return "string";
    case FieldType::Int64:
      return "int64";
    case FieldType::Bool:
      return "bool";
    case FieldType::Double:
      return "double";
  }
  return "";
}

// One field of a record, type-erased so that the decoder and the validator are compiled once.
// Built from a record's field table by the templates of bind.hpp.
struct FieldSlot {
  std::string_view name;  // the field's own name, used in failure lines
  std::string_view key;   // its JSON member name
  FieldType type;
  void* (*member)(void* record);  // the field's address inside a record
  std::array<Rule, kMaxRules> rules;
  std::size_t ruleCount;
};

struct RecordSchema {
  std::string_view typeName;
  const FieldSlot* slots;
  std::size_t count;
};

}  // namespace quorrel::json

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.hpp"

namespace quorrel::counter {

// An absent description binds as the empty string.
struct CreateCounterRequest {
  std::string Name;
  std::string Description;

  static constexpr std::string_view kTypeName = "CreateCounterRequest";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Name", "name", &CreateCounterRequest::Name, json::Required,
                                    json::Min(1), json::Max(100)),
                        json::Field("Description", "description",
                                    &CreateCounterRequest::Description, json::Max(500)));
  }
};

// Replaces both name and description, so an absent description clears it.
struct UpdateCounterRequest {
  std::string Name;
  std::string Description;

  static constexpr std::string_view kTypeName = "UpdateCounterRequest";
  // Holds the same limits as CreateCounterRequest; keep the two in step, or a name accepted at
  // creation could be refused when sent back in an update.
  static constexpr auto Fields() {
    return json::Fields(json::Field("Name", "name", &UpdateCounterRequest::Name, json::Required,
                                    json::Min(1), json::Max(100)),
                        json::Field("Description", "description",
                                    &UpdateCounterRequest::Description, json::Max(500)));
  }
};

// Value may be negative; "required" refuses 0.
struct IncrementRequest {
  // Starts at 0, the very value Required refuses, so a body without the field and one that sends 0
  // are turned down alike, while 5 and -3 pass.
  std::int64_t Value = 0;

  static constexpr std::string_view kTypeName = "IncrementRequest";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Value", "value", &IncrementRequest::Value, json::Required));
  }
};

// An entry of a chosen day (POST .../entries) or an entry's new amount and day (PUT
// .../entries/:entryId). Value binds as the increment's does. Date absent or null means the
// user's today (for a new entry) or the entry's own day (for a change); an empty one is a date
// in the wrong form.
struct EntryRequest {
  std::int64_t Value = 0;
  std::optional<std::string> Date = {};

  static constexpr std::string_view kTypeName = "EntryRequest";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Value", "value", &EntryRequest::Value, json::Required),
                        json::Field("Date", "date", &EntryRequest::Date));
  }
};

// The most entries one import may hold.
inline constexpr std::size_t kMaxImportEntries = 10'000;

}  // namespace quorrel::counter

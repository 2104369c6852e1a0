#pragma once

// Requests to the real service as a given user, and reading the JSON they answer, for the
// end-to-end tests. Failures to answer or to parse are test failures, and read as stand-in
// values that no check expects.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "tests/support/http/http_client.hpp"

namespace quorrel::test_support {

// One request on a fresh connection to `port`, with `Authorization: Bearer <token>` unless the
// token is empty; an empty answer (status 0) after a test failure when none came.
HttpResponse CallAs(int port, std::string_view token, std::string_view method,
                    std::string_view target, std::string_view body = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The body as JSON; null after a test failure when it is not JSON.
json::Value ParseJson(const std::string& body);
// A member of an object, or -999999 / "<missing key>" when absent or of another type.
std::int64_t IntField(const json::Value& object, std::string_view key);
std::string TextField(const json::Value& object, std::string_view key);

}  // namespace quorrel::test_support

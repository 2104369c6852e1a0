/*
 * Sends single requests and reads values out of their JSON answers, reporting trouble with
 * ADD_FAILURE so that a value still comes back and the calling test runs on.
 */
#include "tests/support/http/api_calls.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/json/decoder.hpp"

namespace quorrel::test_support {

HttpResponse CallAs(int port, std::string_view token, std::string_view method,
                    std::string_view target, std::string_view body,
                    std::chrono::milliseconds timeout) {
  HttpClient client(port, timeout);
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  auto response = client.Request(method, target, headers, body);
  if (!response) {
    ADD_FAILURE() << method << " " << target << ": no answer";
    // ADD_FAILURE does not leave the function, so without this return the missing response would
    // be dereferenced below.
    return {};
  }
  return *response;
}

json::Value ParseJson(const std::string& body) {
  auto value = json::Decode(body);
  if (!value) ADD_FAILURE() << "not JSON: " << body;
  return value ? *value : json::Value();
}

std::int64_t IntField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v && v->IsNumber() ? static_cast<std::int64_t>(v->AsNumber()) : -999'999;
}

std::string TextField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v && v->IsString() ? v->AsString() : "<missing " + std::string(key) + ">";
}

}  // namespace quorrel::test_support

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::httpmux {

struct Request {
  std::string method;
  std::string path;  // the target's path, without the query
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case), empty when absent.
  std::string_view Header(std::string_view name) const;
};

// Fills the path and query of `request` from a request target in origin form ("/a?b") or
// absolute form ("http://host/a?b"); the path always starts with "/".
void SplitTarget(std::string_view target, Request& request);

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces every header of that name (compared without case) by one with this value.
  void SetHeader(std::string_view name, std::string value);
  std::string_view Header(std::string_view name) const;
};

// A plain-text answer, as the multiplexer gives for errors.
Response PlainText(int status, std::string body);

using Handler = std::function<Response(const Request&)>;

// Sends each request to the handler registered for its exact path; any other path answers
// 404 "404 page not found".
class ServeMux {
 public:
  // Registering a path twice ends the process with a message on standard error.
  void Handle(std::string path, Handler handler);
  Response Serve(const Request& request) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> handlers_;
};

// The process-wide multiplexer. It comes with /debug/vars: GET and HEAD answer a JSON object
// with the process's "cmdline" and the allocator's "memstats"; other methods answer 405.
ServeMux& DefaultServeMux();

// The body of /debug/vars.
std::string DebugVarsJson();

}  // namespace quorrel::httpmux

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::base {

// An error value. Copies share one identity, so a process-wide constant (a domain error, say) is
// recognised by identity with Is(), never by its text. A wrapped error's message is its prefix
// followed by the cause's message, and the cause stays reachable for Is(). An error may carry a
// code that callers branch on (the SQLSTATE of a database error, say); a wrapping error has its
// cause's code.
class Error {
 public:
  static Error New(std::string message, std::string code = {}) {
    return Error(std::make_shared<const Data>(std::move(message), nullptr, std::move(code)));
  }

  // Wrap("failed to ping database: ", cause) reads "failed to ping database: <cause>".
  static Error Wrap(std::string_view prefix, const Error& cause) {
    std::string message(prefix);
    message += cause.Message();
    return Error(std::make_shared<const Data>(std::move(message), cause.data_, std::string()));
  }

  const std::string& Message() const { return data_->message; }

  // The first code on the chain from this error through its causes; empty for none.
  std::string_view Code() const {
    for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
      if (!d->code.empty()) return d->code;
    }
    return {};
  }

  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const {
    for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
      if (d == target.data_.get()) return true;
    }
    return false;
  }

  // Identity, not text: two errors with the same message made separately differ.
  bool operator==(const Error& other) const { return data_ == other.data_; }

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
    std::string code;
    Data(std::string m, std::shared_ptr<const Data> c, std::string k)
        : message(std::move(m)), cause(std::move(c)), code(std::move(k)) {}
  };

  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  std::shared_ptr<const Data> data_;
};

}  // namespace quorrel::base

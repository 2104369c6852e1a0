#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::base {

struct CancelState;
class CancelSource;

// Work that the operations of a call take part in (a database transaction, say), opened by an
// outer layer; each inner layer looks for the kind it knows and ignores the rest.
class CallUnit {
 public:
  virtual ~CallUnit() = default;
};

// The cancellation context every service and repository operation takes first. The HTTP layer
// hands each request its own; it is cancelled when the client goes away, so that database work
// for that request stops. A default-constructed context is never cancelled.
//
// A context and its source belong to one I/O thread: cancellation and the callbacks it runs
// happen on that thread, so no locking is needed. Cancelled() may be read from any thread.
class CallContext {
 public:
  CallContext() = default;

  bool Cancelled() const;

  // Whom the work is for (a request's client address, say), so that queues can take turns by
  // it; empty when nobody said.
  std::string_view Origin() const {
    return origin_ ? std::string_view(*origin_) : std::string_view();
  }
  // A copy cancelled together with this context, carrying `origin`.
  CallContext WithOrigin(std::string origin) const {
    CallContext copy = *this;
    copy.origin_ = std::make_shared<const std::string>(std::move(origin));
    return copy;
  }

  // A copy cancelled together with this context whose operations join `unit` (none for null).
  CallContext WithUnit(std::shared_ptr<CallUnit> unit) const {
    CallContext copy = *this;
    copy.unit_ = std::move(unit);
    return copy;
  }
  CallUnit* Unit() const { return unit_.get(); }

  // Keeps a cancellation callback registered for as long as it lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CallContext;
    std::shared_ptr<CancelState> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `callback` once when the context is cancelled (at once if it already is). Dropping the
  // returned registration unregisters the callback.
  [[nodiscard]] Registration OnCancel(std::function<void()> callback) const;

 private:
  friend class CancelSource;
  explicit CallContext(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<CancelState> state_;
  std::shared_ptr<const std::string> origin_;
  std::shared_ptr<CallUnit> unit_;
};

// The owner's side of a CallContext.
class CancelSource {
 public:
  CancelSource();
  CallContext Context() const { return CallContext(state_); }
  // Marks the context cancelled and runs the registered callbacks; later calls do nothing.
  void Cancel();

 private:
  std::shared_ptr<CancelState> state_;
};

}  // namespace quorrel::base

#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <memory>

namespace quorrel::base {

// Resumes a suspended coroutine once. The stored completion handler is posted rather than called
// so that the coroutine never runs inside the code that woke it, and so that any thread may wake
// it (under whatever lock guards the Wakeup).
class Wakeup {
 public:
  template <typename Handler>
  void Set(Handler handler) {
    impl_ = std::make_unique<Impl<Handler>>(std::move(handler));
  }
  void Fire() {
    if (auto impl = std::move(impl_)) impl->Post();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Post() = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void Post() override {
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, std::move(handler));
    }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace quorrel::base

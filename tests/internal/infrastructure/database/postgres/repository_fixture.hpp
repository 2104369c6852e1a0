/*
 * Gives repository tests a fresh database each, with a store opened on it and the user and counter
 * repositories sharing that store's handle. Operations are coroutines that Run drives on the
 * fixture's io_context, while storedValue looks at the database from outside the store. Without a
 * configured server the tests are skipped, and the pointers then stay null.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "internal/domain/entities/errors.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/database/postgres/counter_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"
#include "internal/infrastructure/database/postgres/user_repository.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "tests/support/pg/pg_testing.hpp"

namespace quorrel::postgres {

struct SilentLogger final : logging::Logger {
  bool IsEnabled(logging::Level) const override { return false; }
  void Write(logging::Level, const logging::LogFields*, std::string_view) override {}
};

// A fresh database with the schema, both repositories over one handle, and an I/O context to
// run their operations on.
class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp goes on after it and has to
    // check before using fresh_ or connection_; TearDown runs as well.
    if (pgtest::AdminUrl().empty()) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
    fresh_ = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
    connect(fresh_->Url());
  }
  void TearDown() override {
    // The repositories were made from the store's handle, so they are released before the store.
    users_.reset();
    counters_.reset();
    connection_.reset();
  }

  void connect(const std::string& url) {
    config::Config config;
    config.DatabaseURL = url;
    SilentLogger logger;
    auto connection = OpenStore(config, logger);
    // On failure this leaves connect with connection_ still null, and the test body does not run.
    ASSERT_TRUE(connection.ok()) << connection.error().Message();
    connection_ = *connection;
    users_ = NewUserRepository(connection_->Handle());
    counters_ = NewCounterRepository(connection_->Handle());
  }

  template <typename T>
  T Run(boost::asio::awaitable<T> task) {
    return pgtest::Run(io_, std::move(task));
  }

  // A value read on a separate connection, to check what is stored.
  std::string storedValue(const std::string& sql) {
    auto value = pgtest::QueryValue(fresh_->Url(), sql);
    EXPECT_TRUE(value.ok()) << value.error().Message();
    return value.ok() ? *value : "<error>";
  }

  // The email is built from the name, so different names give different emails too. The user
  // returned is the object that was passed to Create, whose ID the tests then use.
  entities::User newUser(const std::string& name) {
    entities::User user;
    user.Username = name;
    user.Email = name + "@example.com";
    user.Password = "$2a$14$hashhashhashhashhashhashhashhashhashhashhashhashhashh";
    auto created = Run(users_->Create(base::CallContext(), user));
    EXPECT_TRUE(created.ok()) << created.error().Message();
    return user;
  }

  entities::Counter newCounter(std::int64_t userID, const std::string& name,
                               const std::string& description = "") {
    entities::Counter counter;
    counter.UserID = userID;
    counter.Name = name;
    counter.Description = description;
    auto created = Run(counters_->Create(base::CallContext(), counter));
    EXPECT_TRUE(created.ok()) << created.error().Message();
    return counter;
  }

  // Declared first and so destroyed last, after the store and repositories that worked on it.
  boost::asio::io_context io_;
  std::unique_ptr<pgtest::FreshDatabase> fresh_;
  std::shared_ptr<Store> connection_;
  std::shared_ptr<repositories::UserRepository> users_;
  std::shared_ptr<repositories::CounterRepository> counters_;
};

inline bool HasCode(const base::Error& error, std::string_view sqlstate) {
  return error.Code() == sqlstate;
}

}  // namespace quorrel::postgres

#pragma once
// A fresh database, a pool on it and an AuthService that mails through the test SMTP server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/config/config.hpp"
#include "app/service/authService/auth.hpp"
#include "common/support.hpp"
#include "platform/sql/sql.hpp"

namespace authtest {

class AuthDB : public ::testing::Test {
 protected:
  void SetUp() override;

  // A unique address for this test.
  std::string Address(std::string_view tag) const;
  // Inserts a customer directly; returns its id.
  uint64_t AddCustomer(const std::string& email, const std::string& password, bool active = true,
                       bool verified = true, const std::string& provider = "local");
  // The single value of a query.
  std::optional<std::string> Value(const std::string& sql);
  // "YYYY-MM-DD HH:MM:SS" in local time, `seconds` from now.
  static std::string LocalTime(long seconds);
  // The token in the newest mail's link for `to` (waits for it).
  std::string TokenFromMail(const std::string& to);

  std::unique_ptr<testsupport::Database> db_;
  std::shared_ptr<sql::Pool> pool_;
  config::Config cfg_;
  std::unique_ptr<authService::AuthService> auth_;
};

}  // namespace authtest

// What the connection actions are given by the application core: the
// per-profile memories (e-mail, sign-in, demo) keyed by profile id.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "internal/signin/signin.h"

namespace tb::daemon {

class EmailBook {
 public:
  virtual ~EmailBook() = default;
  // "" when none is kept.
  virtual std::string Email(std::string_view profile_id) = 0;
  virtual Result<void> Forget(std::string_view profile_id) = 0;
  virtual Result<void> SetEmail(std::string_view profile_id, std::string_view email) = 0;
};

// The e-mail book over the service SDK's per-profile state files in the
// program's configuration folder; no lock or logging of its own.
class StateFileEmails : public EmailBook {
 public:
  explicit StateFileEmails(std::string folder) : folder_(std::move(folder)) {}
  std::string Email(std::string_view profile_id) override;
  Result<void> Forget(std::string_view profile_id) override;
  Result<void> SetEmail(std::string_view profile_id, std::string_view email) override;

 private:
  const std::string folder_;
};

// The kept part of a demo role.
struct DemoRole {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string symbol;
  bool operator==(const DemoRole&) const = default;
};

// The demo memory of one profile.
struct ProfileDemo {
  std::optional<DemoRole> role;
  std::optional<std::chrono::system_clock::time_point> start;
  int minutes = 0;
  bool operator==(const ProfileDemo&) const = default;
};

class DemoBook {
 public:
  virtual ~DemoBook() = default;
  virtual ProfileDemo DemoOf(std::string_view profile_id) = 0;
  // Every profile's demo memory that keeps a session's start.
  virtual std::vector<ProfileDemo> StartedDemos() = 0;
  virtual Result<void> ForgetDemo(std::string_view profile_id) = 0;
  virtual Result<void> SetDemoRole(std::string_view profile_id, const DemoRole& role) = 0;
  // No time clears the start and the minutes; the role stays.
  virtual Result<void> SetDemoStart(std::string_view profile_id,
                                    std::optional<std::chrono::system_clock::time_point> start,
                                    int minutes) = 0;
};

// The sign-in memory of one profile.
struct ProfileSignIn {
  std::string method;  // "" or "browser"
  std::optional<signin::Settings> entra;
  std::optional<signin::Account> account;
  bool operator==(const ProfileSignIn&) const = default;
};

class SignInBook {
 public:
  virtual ~SignInBook() = default;
  virtual ProfileSignIn SignInOf(std::string_view profile_id) = 0;
  // Gives what was kept, and forgets it.
  virtual Result<ProfileSignIn> ForgetSignIn(std::string_view profile_id) = 0;
  virtual Result<void> SetSignInMethod(std::string_view profile_id, std::string_view method) = 0;
  // None clears what was kept.
  virtual Result<void> SetEntra(std::string_view profile_id,
                                std::optional<signin::Settings> settings) = 0;
  virtual Result<void> SetAccount(std::string_view profile_id,
                                  std::optional<signin::Account> account) = 0;
};

class DemoNotices {
 public:
  virtual ~DemoNotices() = default;
  virtual void Started() = 0;
  virtual void Ended() = 0;
};

}  // namespace tb::daemon

#pragma once

#include "Secrets.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace devserver {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

enum class CodePurpose { Verification, PasswordReset };

struct OneTimeCode {
    std::string digits;
    std::chrono::steady_clock::time_point expires;
    int wrongTries = 0;
};

// The account's plan as the service reports it; every field optional on the wire.
struct Plan {
    std::optional<bool> active;
    std::optional<std::string> status;
    std::optional<std::string> plan;
    std::optional<std::string> currentPeriodEnd;
    std::optional<std::int64_t> teamId;
};

// A team credit pool the account draws from.
struct TeamPool {
    std::int64_t id = 0;
    std::string name;
    std::optional<double> monthlyCreditCap;
    double usedThisPeriod = 0;
};

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    std::string firstName;
    std::string lastName;
    bool verified = false;
    PasswordHash password;
    double totalCredits = 100;
    double usedCredits = 0;
    std::optional<Plan> subscription;
    std::optional<TeamPool> team;
    std::optional<OneTimeCode> verificationCode;
    std::optional<OneTimeCode> resetCode;
};

struct NewUser {
    std::string email;
    std::string password;
    std::string name;
    std::string firstName;
    std::string lastName;
    bool verified = false;
};

// Accounts, their e-mailed codes and sessions. Not locked itself: the owner guards it.
class Accounts {
public:
    static constexpr auto kCodeLifetime = std::chrono::minutes(10);
    static constexpr int kCodeTries = 5;

    explicit Accounts(Clock clock);

    // Looks up by e-mail without regard to letter case.
    User* findByEmail(std::string_view email);
    User* findById(std::int64_t id);
    User& create(const NewUser& fields);
    void remove(std::int64_t id);
    void setPassword(User& user, std::string_view password);

    // A fresh code replaces any earlier one of the same purpose.
    std::string issueCode(User& user, CodePurpose purpose);
    // A wrong guess counts against the code; the last allowed wrong guess voids it.
    bool checkCode(User& user, CodePurpose purpose, std::string_view typed, bool consume);

    std::string startSession(const User& user);
    User* sessionUser(std::string_view token);
    void endSession(std::string_view token);
    void endSessionsOf(std::int64_t id, std::string_view except = {});
    // The local demo keeps its sessions across restarts: these read them out and put them back.
    std::vector<std::string> sessionsOf(std::int64_t id) const;
    void adoptSession(const std::string& token, std::int64_t id);

private:
    std::optional<OneTimeCode>& codeSlot(User& user, CodePurpose purpose);

    Clock m_clock;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, User> m_users;
    std::map<std::string, std::int64_t> m_byEmail;
    std::unordered_map<std::string, std::int64_t> m_sessions;
};

} // namespace devserver

#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// The account as the service describes it.
struct UserResponse {
    QString id; // an integer id arrives as its decimal text
    QString email;
    std::optional<QString> name;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<bool> verified; // whether the e-mail address is confirmed

    static UserResponse fromJson(const nlohmann::json& json);
};

// The credit pool of the user's team. Reads from any JSON object: unreadable fields are absent.
struct TeamCredits {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<double> monthlyCreditCap;
    std::optional<double> usedThisPeriod;

    static TeamCredits fromJson(const nlohmann::json& json);
    // Names compare under canonical equivalence; a not-a-number amount equals nothing.
    friend bool operator==(const TeamCredits& a, const TeamCredits& b);
};

// The account's credit figures. Reads from any JSON object: unreadable fields are absent.
struct CreditsResponse {
    std::optional<double> totalCredits;
    std::optional<double> usedCredits;
    std::optional<TeamCredits> team;

    static CreditsResponse fromJson(const nlohmann::json& json);
};

// The account's plan. Reads from any JSON object: unreadable fields are absent.
struct SubscriptionResponse {
    std::optional<bool> active;
    std::optional<QString> status;
    std::optional<QString> plan;
    std::optional<QString> currentPeriodEnd; // the service's date text, unparsed
    std::optional<qint64> teamId;

    static SubscriptionResponse fromJson(const nlohmann::json& json);
};

// Reply of sign-in and sign-up.
struct LoginResponse {
    std::optional<QString> message;
    std::optional<UserResponse> user;

    static LoginResponse fromJson(const nlohmann::json& json);
};

// Reply of the current-user request.
struct MeResponse {
    std::optional<UserResponse> user;
    std::optional<SubscriptionResponse> subscription;
    std::optional<CreditsResponse> credits;

    static MeResponse fromJson(const nlohmann::json& json);
};

} // namespace quorlai

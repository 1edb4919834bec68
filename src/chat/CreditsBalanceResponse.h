#pragma once

#include "api/UserResponse.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// The account's credit balance. Every field reads leniently: a value of another kind is absent.
struct CreditsBalanceResponse {
    std::optional<double> balance; // JSON numbers only; a numeric text is absent
    std::optional<double> totalCredits;
    std::optional<double> usedCredits;
    std::optional<TeamCredits> team;

    static CreditsBalanceResponse fromJson(const nlohmann::json& json);
};

} // namespace quorlai

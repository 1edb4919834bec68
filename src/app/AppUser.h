#pragma once

#include "api/UserResponse.h"

#include <QString>
#include <optional>

namespace quorlai {

// Every word with its first letter upper case and the rest lower case ("team plan" -> "Team Plan").
QString capitalizedWords(const QString& text);

// The signed-in account as the store holds it.
struct AppUser {
    QString id;
    QString email;
    QString name;
    bool isEmailVerified = true;
    std::optional<SubscriptionResponse> subscription;
    std::optional<CreditsResponse> credits;
    // Stands in while the service could not name the user: plan and credits are unknown, not zero.
    bool isPlaceholder = false;

    // The user of a current-user reply: the name, else the present name parts joined by a space.
    static AppUser fromResponse(const UserResponse& user, std::optional<SubscriptionResponse> subscription,
                                std::optional<CreditsResponse> credits);
    // "User", no plan and no credit record.
    static AppUser placeholder();

    // "Team", "No Plan" or the plan's name in title case; none for the placeholder.
    std::optional<QString> planLabel() const;
    // The personal remainder, capped by the team pool's remainder; none for the placeholder.
    std::optional<double> remainingCredits() const;
    bool isTeamMember() const;
    QString initials() const;

    friend bool operator==(const AppUser& a, const AppUser& b);
};

} // namespace quorlai

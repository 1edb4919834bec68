#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// What deleting the account removes, as the service counts it. Only "email" is required: a
// malformed count, amount, team or refusal falls back instead of failing the preview.
struct DeletionPreview {
    struct Team {
        std::optional<QString> name;
        std::optional<QString> role; // "member" and "admin" are the roles that matter here

        static Team fromJson(const nlohmann::json& json);
        friend bool operator==(const Team& a, const Team& b);
    };

    // Present when the service refuses the deletion.
    struct Blocked {
        std::optional<QString> code;
        std::optional<QString> message;

        static Blocked fromJson(const nlohmann::json& json);
        friend bool operator==(const Blocked& a, const Blocked& b);
    };

    QString email;
    qint64 conversations = 0;
    qint64 codingSessions = 0;
    qint64 memories = 0;
    qint64 accessTokens = 0;
    qint64 githubAccounts = 0;
    qint64 cloudRuns = 0;
    double remainingCredits = 0;
    std::optional<Team> team;
    bool appleLinked = false;
    std::optional<Blocked> blocked;

    const QString& id() const { return email; }

    static DeletionPreview fromJson(const nlohmann::json& json);
    // Texts compare under canonical equivalence; a not-a-number amount equals nothing.
    friend bool operator==(const DeletionPreview& a, const DeletionPreview& b);
};

// The lines of what will be lost, ending with the sign-in and profile; never empty.
QStringList deletionSummaryLines(const DeletionPreview& preview,
                                 const std::function<QString(double)>& creditText);
// The refusal shown when the user still owns a team with other members.
QString deletionBlockedMessage(const std::optional<QString>& teamName);
// Whether the typed address confirms the deletion: both trimmed, non-empty, equal ignoring case.
bool deletionConfirmationMatches(const QString& typed, const QString& email);
// A credit amount: no decimals when whole, else two; always with "." and no grouping.
QString formatCredits(double amount);

} // namespace quorlai

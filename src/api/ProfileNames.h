#pragma once

#include "api/UserResponse.h"

#include <QString>
#include <optional>
#include <utility>

namespace quorlai {

// The two editable names of the account; either may be empty.
struct ProfileNames {
    QString firstName;
    QString lastName;

    // The non-empty names joined with one space.
    QString fullName() const;
    // Compared under canonical equivalence.
    friend bool operator==(const ProfileNames& a, const ProfileNames& b);
};

// The names the service sent, or failing those the full name split at its first space. Nothing is trimmed.
ProfileNames profileNamesFromUser(const UserResponse& user);

// The sentence refusing a name longer than 50 characters (after trimming), first name first.
std::optional<QString> profileNameError(const QString& firstName, const QString& lastName);

// Whether the typed names, trimmed, differ from the saved ones taken as they are.
bool profileNamesChanged(const QString& firstName, const QString& lastName, const ProfileNames& saved);

// The first and last name sent at sign-up: the full name split at its first space. A name with
// nothing but spaces is kept whole as the first name.
std::pair<QString, QString> splitFullName(const QString& fullName);

} // namespace quorlai

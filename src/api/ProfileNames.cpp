#include "api/ProfileNames.h"

#include "base/Text.h"

namespace quorlai {
namespace {

constexpr qsizetype maxNameLength = 50;

struct NamePieces {
    std::optional<QString> first; // absent for an empty name or one of only spaces
    QString rest;                 // everything after the space that ends the first piece
};

// Splits at the space character only (a tab is an ordinary character), passing over leading
// spaces; the rest is kept as it is, spaces included.
NamePieces splitAtFirstSpace(const QString& name) {
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == u' ')
        ++start;
    if (start == name.size())
        return {};
    const qsizetype space = name.indexOf(u' ', start);
    if (space < 0)
        return {name.mid(start), QString()};
    return {name.mid(start, space - start), name.mid(space + 1)};
}

} // namespace

QString ProfileNames::fullName() const {
    if (firstName.isEmpty())
        return lastName;
    if (lastName.isEmpty())
        return firstName;
    return firstName + u' ' + lastName;
}

bool operator==(const ProfileNames& a, const ProfileNames& b) {
    return text::canonicallyEqual(a.firstName, b.firstName) && text::canonicallyEqual(a.lastName, b.lastName);
}

ProfileNames profileNamesFromUser(const UserResponse& user) {
    // A first name that is present wins, even when empty.
    if (user.firstName)
        return {*user.firstName, user.lastName.value_or(QString())};
    if (user.lastName)
        return {QString(), *user.lastName};
    if (!user.name)
        return {};
    NamePieces pieces = splitAtFirstSpace(*user.name);
    return {pieces.first.value_or(QString()), pieces.rest};
}

std::optional<QString> profileNameError(const QString& firstName, const QString& lastName) {
    if (text::graphemeCount(text::trimmed(firstName)) > maxNameLength)
        return QStringLiteral("First name can be at most 50 characters.");
    if (text::graphemeCount(text::trimmed(lastName)) > maxNameLength)
        return QStringLiteral("Last name can be at most 50 characters.");
    return std::nullopt;
}

bool profileNamesChanged(const QString& firstName, const QString& lastName, const ProfileNames& saved) {
    return !text::canonicallyEqual(text::trimmed(firstName), saved.firstName) ||
           !text::canonicallyEqual(text::trimmed(lastName), saved.lastName);
}

std::pair<QString, QString> splitFullName(const QString& fullName) {
    NamePieces pieces = splitAtFirstSpace(fullName);
    // Unlike the profile names, sign-up keeps a name of only spaces as the first name.
    if (!pieces.first)
        return {fullName, QString()};
    return {*pieces.first, pieces.rest};
}

} // namespace quorlai

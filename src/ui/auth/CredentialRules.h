#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

// The checks the signed-out screens make before anything is sent. The strict address pattern and the
// strength rule are for creating an account or a password; signing in sends what the user typed.
namespace CredentialRules {

inline const QString invalidEmailMessage = QStringLiteral("Please enter a valid email address.");
inline const QString passwordRequiredMessage = QStringLiteral("Password is required.");
inline const QString weakPasswordMessage = QStringLiteral(
    "Password must be at least 8 characters and include upper/lower case, digits, and special characters.");
inline const QString requirementsUnmetMessage = QStringLiteral("Please ensure your password meets all requirements.");
inline const QString mismatchMessage = QStringLiteral("Passwords do not match.");
inline const QString nameRequiredMessage = QStringLiteral("Full name is required.");

// The 30 ASCII symbols that count as special characters.
inline constexpr char16_t specialCharacters[] = u"!@#$%^&*()_+-=[]{};':\"\\|,.<>/?";

// The whole text, untrimmed, against the address pattern, letters matched without regard to case.
bool isValidEmail(const QString& email);

// The five parts of the strength rule, each tested over the whole text.
struct PasswordValidation {
    bool minLength = false;
    bool hasUppercase = false;
    bool hasLowercase = false;
    bool hasNumber = false;
    bool hasSpecialChar = false;

    bool allMet() const { return minLength && hasUppercase && hasLowercase && hasNumber && hasSpecialChar; }
    static PasswordValidation of(const QString& password);
    friend bool operator==(const PasswordValidation&, const PasswordValidation&) = default;
};

bool isStrongPassword(const QString& password);

// The first failing check of each form, or none when the form may be sent.
std::optional<QString> loginProblem(const QString& email, const QString& password);
std::optional<QString> signUpProblem(const QString& name, const QString& email, const QString& password,
                                     const QString& confirmation);
std::optional<QString> newPasswordProblem(const QString& password, const QString& confirmation);

// Both fields hold the same text (canonically equal) and the confirmation is not empty.
bool passwordsMatch(const QString& password, const QString& confirmation);

// Six boxes joined; complete when that makes exactly six numeric characters.
QString joinedCode(const QStringList& digits);
bool isCodeComplete(const QStringList& digits);

} // namespace CredentialRules
} // namespace quorlai

/*
 * Checks typed credentials before a request is made and words the first problem found. Each form
 * function tests its fields in a fixed order and returns at the first failure, so that order
 * decides which message the user sees; an empty optional means nothing was found. Password
 * strength is worked out in one pass over the code points, and both forms that set a password rely
 * on that result.
 */
#include "ui/auth/CredentialRules.h"

#include "base/IcuRegex.h"
#include "base/Text.h"

namespace quorlai::CredentialRules {
namespace {

// Anchored at both ends of the whole text: a trailing line break must not pass as "the end".
constexpr auto emailPattern = R"(\A[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\z)";

bool isBlank(char32_t c) {
    return c == U' ' || c == U'\t';
}

} // namespace

bool isValidEmail(const QString& email) {
    if (email.isEmpty())
        return false;
    // Compiled per call: the regex object is not to be shared between threads.
    IcuRegex regex(QString::fromLatin1(emailPattern), IcuRegex::Options{true, 0});
    return regex.search(email);
}

// Length counts graphemes, while the classes are tested per code point: an "e" followed by a
// combining accent adds one to the length and sets only hasLowercase. "Abcdef1!" has 8 graphemes
// and sets all five flags.
PasswordValidation PasswordValidation::of(const QString& password) {
    PasswordValidation v;
    v.minLength = text::graphemeCount(password) >= 8;
    const std::u16string_view special(specialCharacters);
    for (const char32_t c : password.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            v.hasUppercase = true;
            break;
        case QChar::Letter_Lowercase:
            v.hasLowercase = true;
            break;
        case QChar::Number_DecimalDigit:
            v.hasNumber = true;
            break;
        default:
            break;
        }
        // The range test has to come before the cast, which would cut U+10021 down to 0x21 and
        // count it as "!".
        if (c < 0x80 && special.find(char16_t(c)) != std::u16string_view::npos)
            v.hasSpecialChar = true;
    }
    return v;
}

bool isStrongPassword(const QString& password) {
    return PasswordValidation::of(password).allMet();
}

std::optional<QString> loginProblem(const QString& email, const QString& password) {
    // An existing account is signed in with whatever it was created with: no pattern, no strength.
    if (text::trimmed(email).isEmpty())
        return invalidEmailMessage;
    // Not trimmed, unlike the address above: a password made of spaces alone goes through.
    if (password.isEmpty())
        return passwordRequiredMessage;
    return std::nullopt;
}

std::optional<QString> signUpProblem(const QString& name, const QString& email, const QString& password,
                                     const QString& confirmation) {
    bool hasName = false;
    for (const char32_t c : name.toUcs4()) {
        if (!isBlank(c)) {
            hasName = true;
            break;
        }
    }
    if (!hasName)
        return nameRequiredMessage;
    if (!isValidEmail(email))
        return invalidEmailMessage;
    // Two empty fields are equal here and are caught by the strength check below.
    if (password != confirmation)
        return mismatchMessage;
    if (!isStrongPassword(password))
        return weakPasswordMessage;
    return std::nullopt;
}

std::optional<QString> newPasswordProblem(const QString& password, const QString& confirmation) {
    if (!isStrongPassword(password))
        return requirementsUnmetMessage;
    if (!passwordsMatch(password, confirmation))
        return mismatchMessage;
    return std::nullopt;
}

bool passwordsMatch(const QString& password, const QString& confirmation) {
    return !confirmation.isEmpty() && text::canonicallyEqual(password, confirmation);
}

QString joinedCode(const QStringList& digits) {
    return digits.join(QString());
}

bool isCodeComplete(const QStringList& digits) {
    const QString code = joinedCode(digits);
    // Five digits fail on this count; six letters pass it and fail in the loop.
    if (text::graphemeCount(code) != 6)
        return false;
    for (const char32_t c : code.toUcs4()) {
        if (!QChar::isNumber(c))
            return false;
    }
    return true;
}

} // namespace quorlai::CredentialRules

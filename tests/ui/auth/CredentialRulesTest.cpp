/*
 * Pins down the credential rules with tables of inputs: which emails and passwords pass, which
 * message a form shows first and when a code is complete. Table rows run under SCOPED_TRACE with
 * EXPECT checks, so a failing row names its input and the later rows still run. A form check
 * returns an optional message, and nullopt means the form may go ahead. The last two tests cover
 * the ids of the auth screens and the resend countdown.
 */
#include "support/Wait.h"
#include "ui/auth/AuthScreen.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CredentialRules.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::CredentialRules;
using quorlai::test::waitUntil;

// The whole text must match, so a space at either end fails it. The newline row matters because $
// in a Qt regular expression also matches just before a final newline. The last domain part takes
// letters, two or more: "c" is too short and "c0m" has a digit.
TEST(CredentialRulesTest, EmailPattern) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", false},
        {"ada@example.com", true},
        {"ADA@EXAMPLE.COM", true},
        {"a.b_c%d+e-f@sub.example.co", true},
        {"ada@example..com", true}, // two dots in the domain pass the pattern
        {" ada@example.com", false},
        {"ada@example.com ", false},
        {"ada@example.com\n", false},
        {"ada@example.c", false},
        {"ada@example.c0m", false},
        {"ada example@example.com", false},
        {"\"ada\"@example.com", false},
        {"adé@example.com", false},
        {"ada@@example.com", false},
        {"ada.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidEmail(QString::fromUtf8(c.text)), c.valid);
    }
}

TEST(CredentialRulesTest, PasswordParts) {
    using V = PasswordValidation;
    // In the expected values the first flag is the length, the third a lower-case letter and the
    // last a special character; the second and fourth cover the capital and the digit. Length
    // counts characters as a reader sees them: one family emoji takes eight UTF-16 units, yet
    // eight families are needed to pass and seven, at 56 units, are too short.
    const struct {
        QString text;
        V expected;
    } cases[] = {
        {"", V{}},
        {"abcdefgh", V{true, false, true, false, false}},
        {"Abcdef1!", V{true, true, true, true, true}},
        {"Abcde1!", V{false, true, true, true, true}},          // seven characters
        {"Abcdef1~", V{true, true, true, true, false}},         // the tilde is not special
        {"Abcdef1`", V{true, true, true, true, false}},         // nor the backquote
        {"Abcdef1 ", V{true, true, true, true, false}},         // nor a space
        {"Abcdef1\\", V{true, true, true, true, true}},         // the backslash is
        {"Abcdef1\"", V{true, true, true, true, true}},         // and the double quote
        {QString::fromUtf8("Ébcdef1!"), V{true, true, true, true, true}},   // accented capital
        {QString::fromUtf8("Abcdef١!"), V{true, true, true, true, true}},   // Arabic-Indic digit
        {QString::fromUtf8("ǅbcdefg1!"), V{true, true, true, true, true}},  // titlecase counts as upper
        {QString::fromUtf8("👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"), V{true, false, false, false, false}},
        {QString::fromUtf8("👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"), V{false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PasswordValidation::of(c.text), c.expected);
        // The short check has to agree with the detailed one: a single unmet part makes the
        // password weak.
        EXPECT_EQ(isStrongPassword(c.text), c.expected.allMet());
    }
}

// Signing in checks only that something was typed; creating an account or a password checks the rules,
// in their order.
TEST(CredentialRulesTest, EachFormsFirstProblem) {
    const QString strong = QStringLiteral("Str0ng!pass");
    EXPECT_EQ(loginProblem("", "x"), invalidEmailMessage);
    // Spaces alone count as no email typed.
    EXPECT_EQ(loginProblem("  ", "x"), invalidEmailMessage);
    EXPECT_EQ(loginProblem("ada@example.com", ""), passwordRequiredMessage);
    EXPECT_EQ(loginProblem("ada@example.com", "weak"), std::nullopt);
    EXPECT_EQ(loginProblem("legacy-name", "x"), std::nullopt);

    // A mismatch is reported before weakness: "abc" with "abd" breaks both rules and gives the
    // mismatch, while "abc" twice gives the weak password message. Two empty passwords match each
    // other, so they too end up as weak. The email is not trimmed, unlike the name.
    const struct {
        QString name, email, password, confirmation;
        std::optional<QString> problem;
    } signUps[] = {
        {"   ", "ada@example.com", strong, strong, nameRequiredMessage},
        {"\t ", "ada@example.com", strong, strong, nameRequiredMessage},
        {"\n", "ada@example.com", strong, strong, std::nullopt}, // only spaces and tabs are trimmed
        {" Ada ", "ada@example.com", strong, strong, std::nullopt},
        {"Ada", "ada@example.c", strong, strong, invalidEmailMessage},
        {"Ada", " ada@example.com", strong, strong, invalidEmailMessage},
        {"Ada", "ada@example.com", "abc", "abd", mismatchMessage},
        {"Ada", "ada@example.com", "abc", "abc", weakPasswordMessage},
        {"Ada", "ada@example.com", "", "", weakPasswordMessage},
        {"Ada", "ada@example.com", "Abcdef1~", "Abcdef1~", weakPasswordMessage},
    };
    for (const auto& c : signUps) {
        SCOPED_TRACE(c.name.toStdString() + "|" + c.email.toStdString() + "|" + c.password.toStdString());
        EXPECT_EQ(signUpProblem(c.name, c.email, c.password, c.confirmation), c.problem);
    }

    EXPECT_EQ(newPasswordProblem("abc", "abc"), requirementsUnmetMessage);
    EXPECT_EQ(newPasswordProblem(strong, ""), mismatchMessage);
    EXPECT_EQ(newPasswordProblem(strong, strong + "x"), mismatchMessage);
    EXPECT_EQ(newPasswordProblem(strong, strong), std::nullopt);
    // Canonically equal spellings match.
    EXPECT_TRUE(passwordsMatch(QString::fromUtf8("Caf\u00e9!1Aa"), QString::fromUtf8("Cafe\u0301!1Aa")));
}

// What counts is the joined text, not the number of entries: "123456" in one entry is complete,
// while " 12345" has six characters but one is a space.
TEST(CredentialRulesTest, CodeDigits) {
    const struct {
        QStringList digits;
        bool complete;
    } cases[] = {
        {{"1", "2", "3", "4", "5", "6"}, true},
        {{"1", "2", "3", "4", "5", ""}, false},
        {{"1", "2", "3", "4", "5", "a"}, false},
        {{"١", "٢", "٣", "٤", "٥", "٦"}, true}, // digits of another script
        {{"1", "2", "3", "4", "5", "6", "7"}, false},
        {{"123456"}, true},
        {{" 12345"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits.join(',').toStdString());
        EXPECT_EQ(isCodeComplete(c.digits), c.complete);
    }
    // An empty entry leaves no gap, so the digits after it move up.
    EXPECT_EQ(joinedCode({"1", "2", "", "4"}), "124");
}

// An id stands for the kind of screen, so two otp screens for different addresses share one.
TEST(CredentialRulesTest, ScreenIdsIgnoreTheirValues) {
    EXPECT_EQ(AuthScreen().id(), "login");
    EXPECT_EQ(AuthScreen::otp("a@b.co").id(), "otp-signup");
    EXPECT_EQ(AuthScreen::otp("a@b.co").id(), AuthScreen::otp("c@d.co").id());
    EXPECT_EQ(AuthScreen::verifyResetOTP("a@b.co").id(), "verifyResetOTP");
    EXPECT_EQ(AuthScreen::resetPassword("a@b.co", "123456").id(), "resetPassword");
    EXPECT_EQ(AuthScreen::signUp().id(), "signUp");
    EXPECT_EQ(AuthScreen::forgotPassword().id(), "forgotPassword");
}

// One count per screen: it stops at zero, and starting again replaces the running count.
TEST(CredentialRulesTest, ResendCountdownStopsAtZeroAndRestarts) {
    ResendCountdown countdown;
    countdown.setStepMs(5);
    QList<int> seen;
    // Connected before the start because the starting value is reported too: a count from 3 gives
    // four signals, ending with 0.
    QObject::connect(&countdown, &ResendCountdown::valueChanged, [&](int value) { seen << value; });
    countdown.start(3);
    EXPECT_TRUE(countdown.isRunning());
    ASSERT_TRUE(waitUntil([&] { return !countdown.isRunning(); }, 5000)) << "the countdown runs out";
    EXPECT_EQ(seen, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(countdown.value(), 0);

    seen.clear();
    // With a step this long no tick can fall between the calls, so the two values seen come from
    // the starts themselves.
    countdown.setStepMs(60000);
    countdown.start(30);
    countdown.start(30);
    EXPECT_EQ(seen, (QList<int>{30, 30}));
    EXPECT_TRUE(countdown.isRunning());
    // Starting at zero also ends the count that was still running.
    countdown.start(0);
    EXPECT_FALSE(countdown.isRunning());
}

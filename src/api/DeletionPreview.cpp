/*
 * Decodes the preview of an account deletion and produces the texts and the check around it.
 * fromJson fills the record, falling back for malformed parts other than the e-mail;
 * deletionSummaryLines turns it into the list of losses, with credits formatted by a function the
 * caller passes in. deletionConfirmationMatches compares the typed address with the account's.
 * Text comparisons respect canonical equivalence, so an accented letter matches whether it is
 * stored as one code point or two.
 */
#include "api/DeletionPreview.h"

#include "api/LenientDecoding.h"
#include "base/NumberText.h"
#include "base/Text.h"

#include <cmath>

namespace quorlai {
namespace {

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    // Two absent texts are equal, and an absent one differs from an empty one. The first test also
    // guarantees that b holds a value when a does, which makes both dereferences valid.
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}

QString countLine(qint64 count, const QString& singular, const QString& plural) {
    // 1 gives "1 chat" and 3 gives "3 chats". Zero would take the plural, but the caller skips it.
    if (count == 1)
        return QStringLiteral("1 ") + singular;
    return QString::number(count) + u' ' + plural;
}

} // namespace

DeletionPreview::Team DeletionPreview::Team::fromJson(const nlohmann::json& json) {
    Team team;
    team.name = decode::optionalText(json, "name");
    team.role = decode::optionalText(json, "role");
    return team;
}

bool operator==(const DeletionPreview::Team& a, const DeletionPreview::Team& b) {
    return sameText(a.name, b.name) && sameText(a.role, b.role);
}

DeletionPreview::Blocked DeletionPreview::Blocked::fromJson(const nlohmann::json& json) {
    Blocked blocked;
    blocked.code = decode::optionalText(json, "code");
    blocked.message = decode::optionalText(json, "message");
    return blocked;
}

bool operator==(const DeletionPreview::Blocked& a, const DeletionPreview::Blocked& b) {
    return sameText(a.code, b.code) && sameText(a.message, b.message);
}

DeletionPreview DeletionPreview::fromJson(const nlohmann::json& json) {
    DeletionPreview preview;
    // The one strict read: without an e-mail the preview fails, since there would be nothing to
    // confirm the deletion against.
    preview.email = decode::requiredText(json, "email");
    preview.conversations = decode::lenientCount(json, "conversations");
    preview.codingSessions = decode::lenientCount(json, "codingSessions");
    preview.memories = decode::lenientCount(json, "memories");
    preview.accessTokens = decode::lenientCount(json, "accessTokens");
    preview.githubAccounts = decode::lenientCount(json, "githubAccounts");
    preview.cloudRuns = decode::lenientCount(json, "cloudRuns");
    preview.remainingCredits = decode::lenientAmount(json, "remainingCredits");
    preview.team = decode::recordOrAbsent<Team>(json, "team");
    preview.appleLinked = decode::boolOrFalse(json, "appleLinked");
    preview.blocked = decode::recordOrAbsent<Blocked>(json, "blocked");
    return preview;
}

bool operator==(const DeletionPreview& a, const DeletionPreview& b) {
    // The team and blocked optionals compare through the operators above, so their texts follow
    // the same equivalence.
    return text::canonicallyEqual(a.email, b.email) && a.conversations == b.conversations &&
           a.codingSessions == b.codingSessions && a.memories == b.memories &&
           a.accessTokens == b.accessTokens && a.githubAccounts == b.githubAccounts &&
           a.cloudRuns == b.cloudRuns && a.remainingCredits == b.remainingCredits && a.team == b.team &&
           a.appleLinked == b.appleLinked && a.blocked == b.blocked;
}

QStringList deletionSummaryLines(const DeletionPreview& preview,
                                 const std::function<QString(double)>& creditText) {
    struct Count {
        qint64 value;
        const char16_t* singular;
        const char16_t* plural;
    };
    // The order here is the order of the lines shown. The note on access tokens is part of both
    // forms because countLine only puts the number in front.
    const Count counts[] = {
        {preview.conversations, u"chat", u"chats"},
        {preview.codingSessions, u"coding session", u"coding sessions"},
        {preview.memories, u"saved memory", u"saved memories"},
        {preview.accessTokens, u"access token \u2014 apps and tools using them will stop working",
         u"access tokens \u2014 apps and tools using them will stop working"},
        {preview.githubAccounts, u"connected GitHub account", u"connected GitHub accounts"},
        {preview.cloudRuns, u"cloud task", u"cloud tasks"},
    };

    QStringList lines;
    for (const Count& count : counts) {
        // Leaves out negative counts as well as zero.
        if (count.value > 0)
            lines.append(
                countLine(count.value, QString::fromUtf16(count.singular), QString::fromUtf16(count.plural)));
    }
    // A not-a-number amount fails this test too and adds no line. creditText is called only past
    // this point, and must then hold a callable.
    if (preview.remainingCredits > 0)
        lines.append(creditText(preview.remainingCredits) + QStringLiteral(" remaining credits"));
    // Only a member or admin loses a membership; another role, such as an owner, or a missing one
    // adds no line. Without a name the line reads "Your membership of your team".
    if (preview.team && preview.team->role &&
        (text::canonicallyEqual(*preview.team->role, QStringLiteral("member")) ||
         text::canonicallyEqual(*preview.team->role, QStringLiteral("admin"))))
        lines.append(QStringLiteral("Your membership of ") +
                     preview.team->name.value_or(QStringLiteral("your team")));
    // Added unconditionally, which is why the list is never empty.
    lines.append(QStringLiteral("Your sign-in and profile"));
    return lines;
}

QString deletionBlockedMessage(const std::optional<QString>& teamName) {
    return QStringLiteral("You own ") + teamName.value_or(QStringLiteral("your team")) +
           QStringLiteral(", which still has other members. Remove them or cancel the team on the web before "
                          "deleting your account.");
}

bool deletionConfirmationMatches(const QString& typed, const QString& email) {
    const QString typedAddress = text::trimmed(typed);
    const QString address = text::trimmed(email);
    // Without this test, an empty input would match an empty account address and count as
    // confirmation.
    if (typedAddress.isEmpty() || address.isEmpty())
        return false;
    // Case folding alone does not unite composed and decomposed letters, so both sides are
    // normalised first. Typing " ABC " against "abc" matches: trimming drops the spaces and the
    // comparison ignores case.
    return QString::compare(typedAddress.normalized(QString::NormalizationForm_C),
                            address.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

QString formatCredits(double amount) {
    // Infinity and not-a-number leave a non-zero (NaN) fraction and so take the two-decimal form.
    const double fraction = amount - std::trunc(amount);
    // 12 has fraction 0 and gives "12"; 12.5 leaves 0.5 and gives "12.50". A tiny remainder counts
    // too, so 12.001 gives "12.00" rather than "12".
    return number::fixed(amount, fraction == 0 ? 0 : 2);
}

} // namespace quorlai

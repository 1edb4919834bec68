/*
 * Builds the account value from the service's replies and derives what screens show of it: plan
 * label, credits left, initials. Missing reply fields get defaults here, and the derived values
 * are computed afresh on each call from the stored subscription and credit records. Equality
 * compares those records field by field, treating two absent ones as equal.
 */
#include "app/AppUser.h"

#include "base/Text.h"

#include <QStringList>
#include <algorithm>

namespace quorlai {
QString capitalizedWords(const QString& text) {
    QString result = text.toLower();
    bool atWordStart = true;
    for (QChar& c : result) {
        // Only white space starts a new word, so "PRO-plus team" becomes "Pro-plus Team".
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return result;
}

namespace {

bool sameSubscription(const std::optional<SubscriptionResponse>& a,
                      const std::optional<SubscriptionResponse>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // The presence check above leaves two cases, both absent or both present, so an empty `a`
    // means equal.
    return !a || (a->active == b->active && a->status == b->status && a->plan == b->plan &&
                  a->currentPeriodEnd == b->currentPeriodEnd && a->teamId == b->teamId);
}

bool sameCredits(const std::optional<CreditsResponse>& a, const std::optional<CreditsResponse>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a ||
           (a->totalCredits == b->totalCredits && a->usedCredits == b->usedCredits && a->team == b->team);
}

} // namespace

AppUser AppUser::fromResponse(const UserResponse& user, std::optional<SubscriptionResponse> subscription,
                              std::optional<CreditsResponse> credits) {
    AppUser result;
    result.id = user.id;
    result.email = user.email;
    if (user.name) {
        result.name = *user.name;
    } else {
        QStringList parts;
        if (user.firstName)
            parts << *user.firstName;
        if (user.lastName)
            parts << *user.lastName;
        // With one part present there is no stray space; with neither the name is empty.
        result.name = parts.join(u' ');
    }
    // A reply that does not mention verification counts as verified.
    result.isEmailVerified = user.verified.value_or(true);
    result.subscription = std::move(subscription);
    result.credits = std::move(credits);
    return result;
}

AppUser AppUser::placeholder() {
    AppUser user;
    user.name = QStringLiteral("User");
    user.isEmailVerified = true;
    user.isPlaceholder = true;
    return user;
}

std::optional<QString> AppUser::planLabel() const {
    if (isPlaceholder)
        return std::nullopt;
    if (subscription && subscription->plan == QStringLiteral("team"))
        return QStringLiteral("Team");
    // An active plan of one's own goes before team credits: with a team credit record, an active
    // "pro" gives "Pro" and an inactive one gives "Team".
    const bool activePlan =
        subscription && (subscription->active == true || subscription->status == QStringLiteral("active"));
    if (!activePlan && credits && credits->team)
        return QStringLiteral("Team");
    // An active subscription without a plan name also ends here.
    if (!subscription || !subscription->plan)
        return QStringLiteral("No Plan");
    return capitalizedWords(*subscription->plan);
}

std::optional<double> AppUser::remainingCredits() const {
    // A user the service could not name still shows credits once they have been read.
    if (isPlaceholder && !credits)
        return std::nullopt;
    if (!credits)
        return 10.0;
    // Overspending shows as zero, not as a negative number. Missing totals count as 10 and missing
    // usage as 0.
    const double personal =
        std::max(0.0, credits->totalCredits.value_or(10.0) - credits->usedCredits.value_or(0.0));
    if (!credits->team || !credits->team->monthlyCreditCap)
        return personal;
    const double pool =
        std::max(0.0, *credits->team->monthlyCreditCap - credits->team->usedThisPeriod.value_or(0.0));
    // The smaller remainder wins: 10 total less 4 used leaves 6, a cap of 50 less 47 used leaves
    // 3, so the result is 3.
    return std::min(personal, pool);
}

// Wider than the "Team" label: someone with an active personal plan and a team credit record is a
// member too.
bool AppUser::isTeamMember() const {
    return (subscription && subscription->plan == QStringLiteral("team")) || (credits && credits->team);
}

QString AppUser::initials() const {
    // Skipping empty parts keeps doubled or leading spaces from yielding an empty initial. Only
    // the first two words count, so "red green blue" gives "RG".
    const QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() >= 2)
        return (text::graphemePrefix(pieces[0], 1) + text::graphemePrefix(pieces[1], 1)).toUpper();
    return pieces.isEmpty() ? QString() : text::graphemePrefix(pieces[0], 1).toUpper();
}

bool operator==(const AppUser& a, const AppUser& b) {
    return a.id == b.id && a.email == b.email && a.name == b.name && a.isEmailVerified == b.isEmailVerified &&
           a.isPlaceholder == b.isPlaceholder && sameSubscription(a.subscription, b.subscription) &&
           sameCredits(a.credits, b.credits);
}

} // namespace quorlai

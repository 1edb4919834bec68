/*
 * Shows one AppUser as a card of labels and a bar. setUser stores a new value and updateContent
 * turns it into texts, colours and a fraction through the static functions, which read only the
 * user they are given. A refresh does not write to the card: it asks the account session to
 * reload, and new figures appear when setUser is called with them. Period ends arrive as text and
 * go through parseDate before renewalText words them.
 */
#include "ui/shell/CreditsCardView.h"

#include "api/DeletionPreview.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/kit/CardView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace quorlai {
namespace {

// The total assumed when the record gives none: 4 credits left then fill 0.4 of the bar.
constexpr double defaultCredits = 10.0;

// Either sign is enough: a plan whose flag is not true still counts when its status is exactly
// "active".
bool isActivePlan(const SubscriptionResponse& plan) {
    return plan.active == true || plan.status == QStringLiteral("active");
}

// "+hh:mm", "+hhmm" or "Z" as seconds east of UTC.
std::optional<int> zoneOffset(const QString& zone) {
    if (zone == u"Z")
        return 0;
    static const QRegularExpression pattern(QStringLiteral("^([+-])(\\d{2}):?(\\d{2})$"));
    const QRegularExpressionMatch m = pattern.match(zone);
    if (!m.hasMatch())
        return std::nullopt;
    const int hours = m.captured(2).toInt();
    const int minutes = m.captured(3).toInt();
    // The pattern accepts any two digits, so "+99:00" gets this far and is refused here.
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
    const int seconds = hours * 3600 + minutes * 60;
    return m.captured(1) == u"-" ? -seconds : seconds;
}

// Expects year to second in groups 1 to 6 and, where the pattern has one, the fraction's digits in
// group 7. Without an offset the time is read in the system's zone.
std::optional<QDateTime> dateTime(const QRegularExpressionMatch& m, std::optional<int> offset) {
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int milliseconds = 0;
    // The local pattern has no group 7, and the patterns without a fraction capture it empty; both
    // leave 0. The digits are read as a decimal fraction, so "5" means 500 ms and "250" means 250
    // ms.
    if (m.lastCapturedIndex() >= 7 && !m.captured(7).isEmpty())
        milliseconds = int(QStringLiteral("0.%1").arg(m.captured(7)).toDouble() * 1000);
    // A long run of nines rounds to 1.0 and so to 1000 ms, which QTime would reject; the cap keeps
    // such a time valid.
    const QTime time(hour, minute, second, std::min(milliseconds, 999));
    QDateTime result =
        offset ? QDateTime(date, time, QTimeZone(*offset)) : QDateTime(date, time); // local time
    // An offset QTimeZone does not support, such as +23:00, passes zoneOffset but ends here.
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace

// The card's usage bar: a track and an accent fill that eases to a new fraction.
class CreditsCardView::UsageBar : public QWidget {
public:
    explicit UsageBar(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_animation->setDuration(AppAnimations::standardMs);
        m_animation->setEasingCurve(AppAnimations::curve());
        // The drawn fraction follows the animation, while m_target already holds its end.
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_shown = value.toDouble();
            update();
        });
    }

    qreal fraction() const { return m_target; }
    void setFraction(qreal fraction, bool animated) {
        fraction = std::clamp(fraction, 0.0, 1.0);
        // qFuzzyCompare is unreliable near zero, so both sides are shifted by 1. An unchanged
        // target leaves a running ease alone.
        if (qFuzzyCompare(fraction + 1, m_target + 1))
            return;
        m_target = fraction;
        // A running ease would otherwise go on writing m_shown over the value set below.
        m_animation->stop();
        if (!animated || !isVisible()) {
            m_shown = fraction;
            update();
            return;
        }
        // Starting from what is drawn now, not from the old target, keeps the bar from jumping
        // when a change arrives in mid-ease.
        m_animation->setStartValue(m_shown);
        m_animation->setEndValue(fraction);
        m_animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect());
        p.fillPath(roundedPath(track, 4), palette.borderPrimary);
        if (m_shown > 0) {
            const QRectF fill(track.left(), track.top(), track.width() * m_shown, track.height());
            // The corner radius shrinks with a narrow fill: 1 % of a 200 px track is 2 px wide and
            // gets a radius of 1 instead of 4.
            p.fillPath(roundedPath(fill, std::min<qreal>(4, fill.width() / 2)), palette.accent);
        }
    }

private:
    QVariantAnimation* m_animation;
    // Lies outside the clamped range, so the first setFraction takes effect even when it asks for
    // 0.
    qreal m_target = -1;
    qreal m_shown = 0;
};

// Builds the whole widget tree before applyPalette and updateContent run at the end, since both
// use the label, symbol and bar pointers without checking them.
CreditsCardView::CreditsCardView(AppState& state, AppUser user, QWidget* parent)
    : QWidget(parent), m_state(state), m_user(std::move(user)) {
    setObjectName(QStringLiteral("creditsCard"));
    setAccessibleName(QStringLiteral("Credits"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    m_title = plainTextLabel(QString(), interFont(AppFontWeights::medium, 15), content);
    m_title->setObjectName(QStringLiteral("creditsTitle"));
    m_warning = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, QColor(), content);
    m_warning->setObjectName(QStringLiteral("creditsWarning"));
    m_warning->setAccessibleName(QStringLiteral("Low credits"));
    m_spinner = new Spinner(9, content);
    m_spinner->setObjectName(QStringLiteral("creditsSpinner"));
    auto* spinnerFrame = new QWidget(content);
    spinnerFrame->setFixedSize(12, 12);
    // The spinner moves into the fixed frame, and it is the frame that is shown and hidden.
    m_spinner->setParent(spinnerFrame);
    m_spinner->move(1, 1);
    m_amount = plainTextLabel(QString(), interFont(AppFontWeights::semibold, 15), content);
    m_amount->setObjectName(QStringLiteral("creditsAmount"));
    titleRow->addWidget(m_title);
    titleRow->addWidget(m_warning);
    titleRow->addStretch(1);
    titleRow->addWidget(spinnerFrame);
    titleRow->addWidget(m_amount);
    column->addLayout(titleRow);
    spinnerFrame->setVisible(false);
    // The frame's visibility follows the signal alone, so m_isRefreshing must change only through
    // setRefreshing.
    connect(this, &CreditsCardView::isRefreshingChanged, spinnerFrame,
            [this, spinnerFrame] { spinnerFrame->setVisible(m_isRefreshing); });

    m_bar = new UsageBar(content);
    m_bar->setObjectName(QStringLiteral("creditsBar"));
    column->addWidget(m_bar);

    auto* usageRow = new QHBoxLayout;
    m_used = plainTextLabel(QString(), interFont(AppFontWeights::regular, 12), content);
    m_used->setObjectName(QStringLiteral("creditsUsed"));
    m_renewal = plainTextLabel(QString(), interFont(AppFontWeights::regular, 12), content);
    m_renewal->setObjectName(QStringLiteral("creditsRenewal"));
    usageRow->addWidget(m_used);
    usageRow->addStretch(1);
    usageRow->addWidget(m_renewal);
    column->addLayout(usageRow);

    // Until the team pool's own summary view exists: the pool's name and its use of the cap.
    m_team = new QWidget(content);
    m_team->setObjectName(QStringLiteral("creditsTeamPool"));
    auto* team = new QVBoxLayout(m_team);
    team->setContentsMargins(0, 0, 0, 0);
    team->setSpacing(12);
    team->addWidget(new Divider(m_team));
    auto* teamRow = new QHBoxLayout;
    m_teamName = plainTextLabel(QString(), interFont(AppFontWeights::medium, 12), m_team);
    m_teamName->setObjectName(QStringLiteral("creditsTeamName"));
    m_teamUse = plainTextLabel(QString(), interFont(AppFontWeights::regular, 12), m_team);
    m_teamUse->setObjectName(QStringLiteral("creditsTeamUse"));
    teamRow->addWidget(m_teamName, 1);
    teamRow->addWidget(m_teamUse);
    team->addLayout(teamRow);
    column->addWidget(m_team);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new CardView(content, 16, 16, true, false, this));

    // The application coming back to the foreground; the state it starts in does not count.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            refresh();
    });
    applyPalette();
    updateContent();
}

void CreditsCardView::setUser(AppUser user) {
    // The same user again costs no relabelling.
    if (user == m_user)
        return;
    m_user = std::move(user);
    updateContent();
}

void CreditsCardView::refresh() {
    // A request made during a reload is dropped, not queued.
    if (m_isRefreshing)
        return;
    // The flag goes up before the coroutine is called: a QCoro task starts at once, and if it
    // finished first, its reset would be lost and later refreshes refused.
    setRefreshing(true);
    // The reload belongs to no view: it completes even when the card goes.
    launch([](QPointer<CreditsCardView> card, QPointer<AppState> state) -> QCoro::Task<> {
        // Card and state come in as parameters, which the coroutine keeps; captures would die with
        // the temporary lambda.
        if (state)
            co_await state->account().refreshAccount(3);
        // The card may have been deleted during the wait, which leaves its QPointer null.
        if (card)
            card->setRefreshing(false);
    }(this, &m_state));
}

void CreditsCardView::setRefreshing(bool refreshing) {
    if (refreshing == m_isRefreshing)
        return;
    // Set before the signal, because the spinner's slot reads it.
    m_isRefreshing = refreshing;
    Q_EMIT isRefreshingChanged();
}

void CreditsCardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show reloads; hiding the card and showing it again does not.
    if (m_appeared)
        return;
    m_appeared = true;
    refresh();
}

void CreditsCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        refresh();
    // A double click with any button stops here and does not reach the parent widget.
    event->accept();
}

void CreditsCardView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setTextColor(m_title, palette.textPrimary);
    setTextColor(m_used, palette.textSecondary);
    setTextColor(m_renewal, palette.textSecondary);
    setTextColor(m_teamName, palette.textPrimary);
    setTextColor(m_teamUse, palette.textSecondary);
    m_warning->setColor(palette.warning);
    m_spinner->setColor(palette.textSecondary);
    // This colour depends on the user as well as the theme, so updateContent sets it too. The bar
    // is absent here because it reads the palette whenever it paints.
    setTextColor(m_amount, amountColor(m_user, palette));
}

void CreditsCardView::updateContent() {
    const bool team = m_user.credits && m_user.credits->team;
    m_title->setText(team ? QStringLiteral("Team pool") : QStringLiteral("Credits"));
    m_warning->setVisible(isLow(m_user));
    m_amount->setText(amountText(m_user));
    m_amount->setAccessibleName(QStringLiteral("%1 credits").arg(amountText(m_user)));
    setTextColor(m_amount, amountColor(m_user, ThemeManager::currentPalette()));
    // Asks for an ease, but the call from the constructor sets the value directly, as the bar is
    // not visible yet.
    m_bar->setFraction(m_user.remainingCredits() ? usageFraction(m_user) : 0.0, true);
    m_used->setText(usedText(m_user));
    m_renewal->setText(renewalText(m_user));
    m_team->setVisible(team);
    if (team) {
        const TeamCredits& pool = *m_user.credits->team;
        m_teamName->setText(pool.name.value_or(QStringLiteral("Team")));
        // Without a cap there is nothing to measure against, so the use stays blank; with one, a
        // missing use counts as 0.
        m_teamUse->setText(pool.monthlyCreditCap
                               ? QStringLiteral("%1 / %2").arg(formatCredits(pool.usedThisPeriod.value_or(0)),
                                                               formatCredits(*pool.monthlyCreditCap))
                               : QString());
    }
}

double CreditsCardView::usageFraction(const AppUser& user) {
    const double remaining = user.remainingCredits().value_or(0);
    double denominator = defaultCredits;
    // A total of 1 or less divides by 1, which also avoids dividing by zero. The result is not
    // limited to 0 to 1: 12 left of 10 gives 1.2, and the bar clamps it.
    if (user.credits && user.credits->totalCredits)
        denominator = *user.credits->totalCredits <= 1 ? 1.0 : *user.credits->totalCredits;
    return remaining / denominator;
}

bool CreditsCardView::isLow(const AppUser& user) {
    // Without this test an unknown remainder would count as 0 and raise the warning.
    if (!user.credits || !user.remainingCredits())
        return false;
    // The limit is included: 2 left of 10 is low, 3 of 10 is not.
    return usageFraction(user) <= 0.2;
}

QColor CreditsCardView::amountColor(const AppUser& user, const ThemePalette& palette) {
    return isLow(user) ? palette.error : palette.textPrimary;
}

QString CreditsCardView::amountText(const AppUser& user) {
    const std::optional<double> remaining = user.remainingCredits();
    if (!remaining)
        return QStringLiteral("—"); // the service could not be reached: unknown, not zero
    // The record's total is shown as it is, without the minimum of 1 that usageFraction applies.
    const double total =
        user.credits && user.credits->totalCredits ? *user.credits->totalCredits : defaultCredits;
    return formatCredits(*remaining) + QStringLiteral(" / ") + formatCredits(total);
}

QString CreditsCardView::usedText(const AppUser& user) {
    if (!user.remainingCredits())
        return QString();
    // Taken from the record, not worked out as total minus remainder, so the card's figures need
    // not add up.
    const double used = user.credits && user.credits->usedCredits ? *user.credits->usedCredits : 0.0;
    return formatCredits(used) + QStringLiteral(" used");
}

QString CreditsCardView::renewalText(const AppUser& user) {
    // A placeholder user says nothing about a plan, so the line stays empty.
    if (!user.subscription)
        return user.isPlaceholder ? QString() : QStringLiteral("No subscription");
    const SubscriptionResponse& plan = *user.subscription;
    if (plan.currentPeriodEnd) {
        if (const std::optional<QDateTime> end = parseDate(*plan.currentPeriodEnd)) {
            // The day is the user's own: 2025-03-31T23:30:00Z falls on 1 April two hours east of
            // UTC.
            const QString date = QLocale().toString(end->toLocalTime(), QStringLiteral("d MMM"));
            // Only a running plan renews; a cancelled or lapsed one ends on that date.
            return (isActivePlan(plan) ? QStringLiteral("Renews ") : QStringLiteral("Ends ")) + date;
        }
    }
    // Reached when the period end is missing or parseDate cannot read it.
    return isActivePlan(plan) ? QStringLiteral("Active plan") : QStringLiteral("Inactive plan");
}

std::optional<QDateTime> CreditsCardView::parseDate(const QString& text) {
    static const QString datePart = QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})");
    static const QString timePart = QStringLiteral("(\\d{2}):(\\d{2}):(\\d{2})");
    // Internet date and time, without and then with fractional seconds.
    static const QRegularExpression internet(datePart + QStringLiteral("T") + timePart +
                                             QStringLiteral("()(Z|[+-]\\d{2}:?\\d{2})$"));
    static const QRegularExpression fractional(datePart + QStringLiteral("T") + timePart +
                                               QStringLiteral("\\.(\\d+)(Z|[+-]\\d{2}:?\\d{2})$"));
    // "yyyy-MM-dd'T'HH:mm:ss.SSSZ" and "yyyy-MM-dd'T'HH:mm:ssZ" with an RFC 822 zone.
    static const QRegularExpression patternMs(datePart + QStringLiteral("T") + timePart +
                                              QStringLiteral("\\.(\\d{3})([+-]\\d{4})$"));
    static const QRegularExpression pattern(datePart + QStringLiteral("T") + timePart +
                                            QStringLiteral("()([+-]\\d{4})$"));
    // "yyyy-MM-dd HH:mm:ss", read as local time.
    static const QRegularExpression local(datePart + QStringLiteral(" ") + timePart + QStringLiteral("$"));

    // A match with an unusable zone or an impossible date does not end the search; the remaining
    // patterns still get their turn.
    for (const QRegularExpression* zoned : {&internet, &fractional, &patternMs, &pattern}) {
        const QRegularExpressionMatch m = zoned->match(text);
        if (!m.hasMatch())
            continue;
        // The zone is group 8 in all four patterns, because those without a fraction carry an
        // empty group in its place. "2025-01-31T10:00:00.5+01:00" gives "5" in group 7 and an
        // offset of 3600 here.
        const std::optional<int> offset = zoneOffset(m.captured(8));
        if (!offset)
            continue;
        if (std::optional<QDateTime> result = dateTime(m, offset))
            return result;
    }
    const QRegularExpressionMatch m = local.match(text);
    if (m.hasMatch())
        return dateTime(m, std::nullopt);
    // A bare date such as "2025-01-31" fits no pattern and gives none.
    return std::nullopt;
}

} // namespace quorlai

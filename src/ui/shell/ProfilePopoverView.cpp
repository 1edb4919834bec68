/*
 * Builds the account popup and carries out what its rows stand for. The constructor reads the
 * current user once and lays out a header, a row for team members, rows for the dashboard's sheets
 * and a sign-out row. The click handlers close the popup before they act, and closing also
 * schedules its deletion, so a sheet that opens later runs from copies on an outside context
 * instead of on the popup.
 */
#include "ui/shell/ProfilePopoverView.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "platform/UrlOpener.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WindowFit.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace quorlai {
namespace {

QString initialsOf(const std::optional<AppUser>& user) {
    return user ? user->initials() : QStringLiteral("?");
}

} // namespace

// Everything is laid out from the user as it is at this moment. Nothing here listens for account
// changes, so another user or plan shows only in a newly built popover.
ProfilePopoverView::ProfilePopoverView(AppState& state, std::function<void(DashboardSheet)> raiseSheet,
                                       QObject* context, QString webBaseURL, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_state(state), m_raiseSheet(std::move(raiseSheet)), m_context(context),
      m_webBaseURL(std::move(webBaseURL)) {
    setObjectName(QStringLiteral("profilePopover"));
    // Closing deletes the popover through the event loop, not inside close(), so a handler can
    // still read its members after that call but nothing that runs later may.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(220);
    // The border comes from paintEvent, so the frame draws none of its own.
    setFrameShape(QFrame::NoFrame);
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    setPalette(p);

    const std::optional<AppUser>& user = m_state.account().currentUser();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setSpacing(10);
    auto* avatar = new AvatarView(initialsOf(user), 36, withOpacity(QColor(Qt::gray), 0.4), 15, header);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setAccessibleName(initialsOf(user));
    headerRow->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // A user with an empty name gets the email on both lines; with no user both lines are empty.
    const QString displayName = !user ? QString() : user->name.isEmpty() ? user->email : user->name;
    auto* name = plainTextLabel(displayName, interFont(AppFontWeights::semibold, 13), header);
    name->setObjectName(QStringLiteral("profileName"));
    auto* email =
        plainTextLabel(user ? user->email : QString(), interFont(AppFontWeights::regular, 11), header);
    email->setObjectName(QStringLiteral("profileEmail"));
    setTextColor(email, palette.textSecondary);
    for (QLabel* line : {name, email}) {
        // Ignored drops the text's own width from the layout: of the 220 pixels the side margins
        // leave 196 for avatar, gap and names, and a long name or email must make do with its
        // share.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(line);
    }
    headerRow->addLayout(names, 1);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    // True only when there is a user, which the plan label below relies on when it dereferences
    // `user`.
    if (isTeamRow()) {
        auto* team = new RowButton(this);
        team->setObjectName(QStringLiteral("manageTeamRow"));
        team->setAccessibleName(QStringLiteral("Manage Team"));
        team->row()->setContentsMargins(12, 8, 12, 8);
        auto* symbol = new SymbolView(QStringLiteral("sparkles"), 13, palette.textSecondary, team);
        symbol->setFixedWidth(18);
        team->add(symbol);
        auto* text = new QWidget(team);
        auto* lines = new QVBoxLayout(text);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        lines->addWidget(
            plainTextLabel(QStringLiteral("Manage Team"), interFont(AppFontWeights::regular, 13), text));
        auto* plan = plainTextLabel(user->planLabel().value_or(QString()),
                                    interFont(AppFontWeights::regular, 11), text);
        plan->setObjectName(QStringLiteral("manageTeamPlan"));
        setTextColor(plan, palette.textSecondary);
        lines->addWidget(plan);
        team->add(text, 1);
        team->add(new SymbolView(QStringLiteral("arrow.up.right"), 10, palette.textSecondary, team));
        team->setHoverColor(withOpacity(palette.textPrimary, 0.06));
        team->setCornerRadius(0);
        connect(team, &QAbstractButton::clicked, this, &ProfilePopoverView::openTeamsPage);
        rows->addWidget(team);
    }
    // The order of the entries is the order of the rows on screen.
    const struct {
        const char* symbol;
        const char* title;
        const char* objectName;
        DashboardSheet sheet;
    } menu[] = {
        {"chart.bar", "Usage", "usageRow", DashboardSheet::usage},
        {"lightbulb", "Request Feature", "requestFeatureRow", DashboardSheet::requestFeature},
        {"message", "Feedback", "feedbackRow", DashboardSheet::feedback},
        {"gearshape", "Settings", "settingsRow", DashboardSheet::settings},
    };
    for (const auto& entry : menu) {
        QAbstractButton* row =
            addRow(rows, QString::fromLatin1(entry.symbol), QString::fromLatin1(entry.title),
                   QString::fromLatin1(entry.objectName));
        // Copied because the table ends with the constructor while the click handler lives on with
        // the row.
        const DashboardSheet sheet = entry.sheet;
        connect(row, &QAbstractButton::clicked, this, [this, sheet] { runRowAction(sheet); });
    }
    column->addLayout(rows);
    column->addWidget(new Divider(this));

    auto* signOut = new RowButton(this);
    signOut->setObjectName(QStringLiteral("signOutRow"));
    signOut->setAccessibleName(QStringLiteral("Sign out"));
    signOut->row()->setContentsMargins(12, 8, 12, 8);
    const QColor red = palette.error;
    signOut->add(new SymbolView(QStringLiteral("rectangle.portrait.and.arrow.right"), 13, red, signOut));
    auto* signOutTitle =
        plainTextLabel(QStringLiteral("Sign out"), interFont(AppFontWeights::regular, 13), signOut);
    setTextColor(signOutTitle, red);
    signOut->add(signOutTitle, 1);
    signOut->setHoverColor(withOpacity(palette.textPrimary, 0.06));
    signOut->setCornerRadius(0);
    connect(signOut, &QAbstractButton::clicked, this, &ProfilePopoverView::signOutAction);
    column->addWidget(signOut);
    // Takes the height from the finished layout, so it has to follow the last row; the width stays
    // fixed.
    adjustSize();
}

// Appends a row to `layout` and returns it with no click handler; connecting one is left to the
// caller.
QAbstractButton* ProfilePopoverView::addRow(QVBoxLayout* layout, const QString& symbol, const QString& title,
                                            const QString& objectName) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* row = new RowButton(this);
    row->setObjectName(objectName);
    row->setAccessibleName(title);
    row->row()->setContentsMargins(12, 8, 12, 8);
    auto* icon = new SymbolView(symbol, 13, palette.textSecondary, row);
    // One fixed width for the symbols lets the titles start at the same x, however wide each
    // symbol is.
    icon->setFixedWidth(18);
    row->add(icon);
    row->add(plainTextLabel(title, interFont(AppFontWeights::regular, 13), row), 1);
    row->setHoverColor(withOpacity(palette.textPrimary, 0.06));
    row->setCornerRadius(0);
    layout->addWidget(row);
    return row;
}

void ProfilePopoverView::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.fillRect(rect(), palette.backgroundPrimary);
    p.setPen(palette.borderPrimary);
    // The one-pixel pen is centred on the outline, so half a pixel of inset keeps it inside the
    // widget: at width 220 it runs from 0.5 to 219.5.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// The user is tested first, so being signed out gives false. The constructor asks once, and the
// row does not come or go afterwards.
bool ProfilePopoverView::isTeamRow() const {
    return m_state.account().currentUser() && m_state.account().currentUser()->isTeamMember();
}

void ProfilePopoverView::runRowAction(DashboardSheet sheet) {
    close();
    // The popover may be gone when the timer fires, so the lambda holds its own copy of the
    // callback and does not capture `this`. With `m_context` as the receiver, the call is dropped
    // if that object is destroyed first.
    QTimer::singleShot(sheetDelayMs, m_context, [raise = m_raiseSheet, sheet] {
        // Calling an empty std::function would throw, so without a callback the click just closes
        // the menu.
        if (raise)
            raise(sheet);
    });
}

void ProfilePopoverView::openTeamsPage() {
    close();
    // The path is appended to the base as it stands, so the base should come without a trailing
    // slash.
    const QUrl url(m_webBaseURL + QStringLiteral("/teams"), QUrl::StrictMode);
    // A base with no scheme can still parse as a valid relative URL, which the host test catches.
    // The menu has closed by then, and nothing is reported.
    if (!url.isValid() || url.host().isEmpty())
        return;
    const QString scheme = url.scheme().toLower();
    // Other schemes, such as file or ftp, never reach the system's opener.
    if (scheme != u"https" && scheme != u"http")
        return;
    UrlOpener::open(url);
}

void ProfilePopoverView::signOutAction() {
    close();
    // The store's sign-out tells the service while the session cookie is still there, then forgets it.
    launch(m_state.account().signOut(true));
}

void ProfilePopoverView::popUpUnder(QWidget* anchor) {
    // The account button sits at the window's foot: the pop-up opens above it there.
    popUpWithinWindow(this, anchor, 0);
}

} // namespace quorlai

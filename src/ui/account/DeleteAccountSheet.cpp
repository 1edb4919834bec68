/*
 * Asks the user to confirm the deletion of the account and carries it out. rebuild() fills the
 * body with one of two forms: a message that deletion is blocked, or the list of losses with a
 * field for the e-mail. Typing feeds refresh(), which enables the button once canDelete() holds,
 * and deleteAccount() then launches remove(). Its outcome leads to the success callback, the
 * blocked form or an error line above the buttons. While it runs, reject() and closeEvent() keep
 * the sheet open.
 */
#include "ui/account/DeleteAccountSheet.h"

#include "api/AccessTokenService.h"
#include "api/AccountService.h"
#include "base/Launch.h"
#include "platform/UrlOpener.h"
#include "ui/kit/KitStyle.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace quorlai {

DeleteAccountSheet::DeleteAccountSheet(DeletionPreview preview, std::function<void()> onDeleted,
                                       AccountServices services, QWidget* parent)
    : QDialog(parent), m_preview(std::move(preview)), m_onDeleted(std::move(onDeleted)),
      m_services(std::move(services)), m_service(m_services.account) {
    setObjectName(QStringLiteral("deleteAccountSheet"));
    setWindowTitle(QStringLiteral("Delete your account?"));
    setFixedWidth(500);
    const ThemePalette& palette = ThemeManager::currentPalette();
    paintSheetSurface(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Ties the dialog to the layout's size hint, so its height follows when an error line appears
    // or the body is rebuilt.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = accountLabel(QStringLiteral("Delete your account?"),
                               AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 20),
                               palette.textPrimary, this);
    title->setAccessibleDescription(QStringLiteral("Header"));
    column->addWidget(title);
    m_body = new QVBoxLayout;
    m_body->setSpacing(16);
    column->addLayout(m_body);
    rebuild();
}

DeleteAccountSheet::~DeleteAccountSheet() = default;

// The typed text is checked against the e-mail in the preview, not the session's. The flag also
// blocks a second request while one runs.
bool DeleteAccountSheet::canDelete() const {
    return !m_isDeleting && deletionConfirmationMatches(m_typedEmail, m_preview.email);
}

// Can run more than once: the constructor calls it, and remove() calls it again when the server
// refuses the deletion. The pointers are reset because the widgets they named are cleared away; a
// null m_delete then makes refresh() do nothing in the blocked form.
void DeleteAccountSheet::rebuild() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    clearLayout(m_body);
    m_field = nullptr;
    m_errorLines = nullptr;
    m_delete = nullptr;
    // The dialog's 500 less the two side margins of 24.
    const int textWidth = 452;

    // Both forms end in this row, so m_cancel is set anew on each rebuild and needs no reset
    // above.
    auto buttonRow = [&](StyledButton* trailing) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        m_cancel = new StyledButton(QStringLiteral("Cancel"), StyledButton::Style::secondary, this);
        m_cancel->setObjectName(QStringLiteral("cancelButton"));
        m_cancel->setFont(interFont(AppFontWeights::medium, 13));
        m_cancel->setFixedHeight(32);
        connect(m_cancel, &QAbstractButton::clicked, this, &DeleteAccountSheet::reject);
        row->addWidget(m_cancel);
        trailing->setFont(interFont(AppFontWeights::semibold, 13));
        trailing->setFixedHeight(32);
        row->addWidget(trailing);
        m_body->addLayout(row);
    };

    if (isBlocked()) {
        const std::optional<QString> team = m_preview.team ? m_preview.team->name : std::nullopt;
        auto* message = accountLabel(deletionBlockedMessage(team), interFont(AppFontWeights::regular, 13),
                                     palette.textPrimary, this, true);
        message->setObjectName(QStringLiteral("blockedMessage"));
        message->setFixedWidth(textWidth);
        m_body->addWidget(message);
        auto* manage =
            new StyledButton(QStringLiteral("Manage team on the web"), StyledButton::Style::primary, this);
        manage->setObjectName(QStringLiteral("manageTeamButton"));
        connect(manage, &QAbstractButton::clicked, this, &DeleteAccountSheet::openTeamsPageOnWeb);
        buttonRow(manage);
        return;
    }

    auto* losses = new QVBoxLayout;
    losses->setSpacing(4);
    losses->addWidget(accountLabel(QStringLiteral("You will lose:"), interFont(AppFontWeights::semibold, 13),
                                   palette.textPrimary, this));
    for (const QString& line : deletionSummaryLines(m_preview, formatCredits)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* bullet = accountLabel(QStringLiteral("•"), interFont(AppFontWeights::regular, 13),
                                    palette.textSecondary, this);
        // Holds the bullet at the first line when the text beside it wraps.
        bullet->setAlignment(Qt::AlignTop);
        row->addWidget(bullet, 0, Qt::AlignTop);
        auto* text =
            accountLabel(line, interFont(AppFontWeights::regular, 13), palette.textPrimary, this, true);
        text->setObjectName(QStringLiteral("lossLine"));
        row->addWidget(text, 1);
        losses->addLayout(row);
    }
    m_body->addLayout(losses);
    m_body->addWidget(accountLabel(QStringLiteral("This can't be undone."),
                                   interFont(AppFontWeights::semibold, 13), palette.error, this));

    auto* confirm = new QVBoxLayout;
    confirm->setSpacing(4);
    confirm->addWidget(accountLabel(QStringLiteral("Type your email to confirm"),
                                    interFont(AppFontWeights::regular, 12), palette.textSecondary, this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("confirmEmail"));
    m_field->setPlaceholderText(m_preview.email);
    m_field->setAccessibleName(QStringLiteral("Type your email to confirm"));
    m_field->setFont(interFont(AppFontWeights::regular, 13));
    // Filled before the connection below, so restoring the text does not trigger the handler while
    // m_errorLines and m_delete are still null.
    m_field->setText(m_typedEmail);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_typedEmail = text;
        refresh();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &DeleteAccountSheet::submitIfConfirmed);
    confirm->addWidget(m_field);
    m_body->addLayout(confirm);
    m_errorLines = new QVBoxLayout;
    m_body->addLayout(m_errorLines);
    m_delete = new StyledButton(QStringLiteral("Delete account"), StyledButton::Style::destructive, this);
    m_delete->setObjectName(QStringLiteral("confirm-delete-account"));
    m_delete->setAccessibleName(QStringLiteral("Delete account"));
    connect(m_delete, &QAbstractButton::clicked, this, &DeleteAccountSheet::deleteAccount);
    buttonRow(m_delete);
    // Gives the button its first state: disabled and dimmed until the typed e-mail matches.
    refresh();
}

void DeleteAccountSheet::refresh() {
    if (!m_delete)
        return;
    clearLayout(m_errorLines);
    if (m_errorMessage)
        m_errorLines->addWidget(errorLine(*m_errorMessage, this, QStringLiteral("errorMessage")));
    m_delete->setText(m_isDeleting ? QStringLiteral("Deleting…") : QStringLiteral("Delete account"));
    m_delete->setEnabled(canDelete());
    setDimmed(m_delete, !canDelete());
    m_cancel->setEnabled(!m_isDeleting);
}

void DeleteAccountSheet::submitIfConfirmed() {
    if (canDelete())
        deleteAccount();
}

void DeleteAccountSheet::deleteAccount() {
    if (!canDelete())
        return;
    launch(remove(m_typedEmail));
}

// The e-mail is taken by value, so the coroutine keeps its own copy if the sheet is destroyed
// while it waits.
QCoro::Task<> DeleteAccountSheet::remove(QString typedEmail) {
    QPointer<DeleteAccountSheet> self(this);
    // Kept here: a deleted account must end the session even when this sheet is gone by then.
    const std::function<void()> onDeleted = m_onDeleted;
    m_isDeleting = true;
    m_errorMessage.reset();
    refresh();
    bool deleted = false;
    bool blocked = false;
    std::optional<QString> failure;
    try {
        // The app's service outlives the sheet: the request ends well even if the sheet goes meanwhile.
        AccountService& service = m_service;
        co_await service.deleteAccount(typedEmail);
        deleted = true;
    } catch (const std::exception& error) {
        const auto* apiError = dynamic_cast<const APIError*>(&error);
        // A server error with status 409 switches to the blocked form and sets no failure text.
        // One with status 500, or another kind of exception, sets the text and stays on the
        // confirmation form.
        blocked = apiError && apiError->kind() == APIError::Kind::serverError && apiError->status() == 409;
        if (!blocked)
            failure = serverMessageOrFallback(
                error, QStringLiteral("Your account could not be deleted. Please try again."));
    }
    if (deleted) {
        // Cleared before the callback, because reject() and closeEvent() refuse to close the sheet
        // while the flag is set, and the callback may close it.
        if (self)
            m_isDeleting = false;
        if (onDeleted)
            onDeleted();
        // The callback may have closed the sheet, so no member is touched after it.
        co_return;
    }
    // With the sheet gone a failure has nowhere to be shown, so it is dropped; only a success
    // still acts without the sheet.
    if (!self)
        co_return;
    m_isDeleting = false;
    if (blocked) {
        m_blockedByServer = true;
        rebuild();
    } else {
        m_errorMessage = failure;
        refresh();
    }
}

// Opens the page only if base and path join into a valid http or https address with a host;
// otherwise the click does nothing.
void DeleteAccountSheet::openTeamsPageOnWeb() {
    const QUrl url(m_services.webBaseURL + QStringLiteral("/teams"), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !url.host().isEmpty())
        UrlOpener::open(url);
}

void DeleteAccountSheet::reject() {
    // While the deletion runs the sheet stays: its outcome must be seen.
    if (m_isDeleting)
        return;
    QDialog::reject();
}

void DeleteAccountSheet::closeEvent(QCloseEvent* event) {
    // A close asked for by the window system arrives here rather than at the Cancel button.
    // Ignoring the event keeps the window open until remove() has its result.
    if (m_isDeleting) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace quorlai

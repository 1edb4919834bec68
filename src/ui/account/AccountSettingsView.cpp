/*
 * Shows the account block, saves the first and last name, and starts the deletion of the account.
 * refresh() redraws the widgets from a few members, so the handlers and the two coroutines change
 * those members first and then call it. Names arrive from the session through seedNames(), which
 * keeps the baseline that decides whether there is anything to save. Deletion loads a preview,
 * then opens a modal sheet whose success callback notifies the host and signs out.
 */
#include "ui/account/AccountSettingsView.h"

#include "api/AccessTokenService.h"
#include "api/AccountService.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "ui/account/DeleteAccountSheet.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// The e-mail box: the primary colour at 5 % in a rounded rectangle.
class EmailBox : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // This painter must be finished before the base class paints, since Qt allows one
            // active painter per widget at a time. The inner block ends it in time, and the box
            // ends up beneath the text.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(roundedPath(QRectF(rect()), 8),
                       withOpacity(ThemeManager::currentPalette().textPrimary, 0.05));
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// The handlers are connected after the widgets exist, because refresh() uses the name lines, both
// buttons and the e-mail box without null checks.
AccountSettingsView::AccountSettingsView(AppState& state, std::function<void()> onAccountDeleted,
                                         AccountServices services, QWidget* parent)
    : QWidget(parent), m_state(state), m_onAccountDeleted(std::move(onAccountDeleted)),
      m_services(std::move(services)), m_service(m_services.account) {
    setObjectName(QStringLiteral("accountSettingsView"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(accountLabel(QStringLiteral("Account"), interFont(AppFontWeights::semibold, 15),
                                   withOpacity(palette.textPrimary, 0.8), this));

    auto* names = new QHBoxLayout;
    names->setSpacing(12);
    auto nameField = [&](const QString& caption, const QString& objectName) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(
            accountLabel(caption, interFont(AppFontWeights::regular, 12), palette.textSecondary, this));
        auto* field = new QLineEdit(this);
        field->setObjectName(objectName);
        field->setPlaceholderText(caption);
        field->setAccessibleName(caption);
        field->setFont(interFont(AppFontWeights::regular, 13));
        box->addWidget(field);
        names->addLayout(box, 1);
        return field;
    };
    m_firstName = nameField(QStringLiteral("First name"), QStringLiteral("firstName"));
    m_lastName = nameField(QStringLiteral("Last name"), QStringLiteral("lastName"));
    column->addLayout(names);
    m_nameLines = new QVBoxLayout;
    m_nameLines->setSpacing(6);
    column->addLayout(m_nameLines);
    m_save = new StyledButton(QStringLiteral("Save"), StyledButton::Style::primary, this);
    m_save->setObjectName(QStringLiteral("saveProfileButton"));
    m_save->setAccessibleName(QStringLiteral("Save"));
    m_save->setFont(interFont(AppFontWeights::semibold, 13));
    m_save->setFixedHeight(32);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(m_save);
    saveRow->addStretch(1);
    column->addLayout(saveRow);

    auto* emailBlock = new QVBoxLayout;
    emailBlock->setSpacing(4);
    emailBlock->addWidget(accountLabel(QStringLiteral("Email"), interFont(AppFontWeights::regular, 12),
                                       palette.textSecondary, this));
    m_email = new EmailBox(this);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_email->setTextFormat(Qt::PlainText);
    m_email->setFont(interFont(AppFontWeights::regular, 13));
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_email->setContentsMargins(10, 10, 10, 10);
    m_email->setAccessibleName(QStringLiteral("Email"));
    setTextColor(m_email, palette.textPrimary);
    emailBlock->addWidget(m_email);
    emailBlock->addWidget(accountLabel(QStringLiteral("Email can't be changed."),
                                       interFont(AppFontWeights::regular, 11), palette.textSecondary, this));
    column->addLayout(emailBlock);

    auto* divider = new Divider(this);
    auto* faded = new QGraphicsOpacityEffect(divider);
    faded->setOpacity(0.4);
    divider->setGraphicsEffect(faded);
    column->addWidget(divider);

    auto* deletion = new QVBoxLayout;
    deletion->setSpacing(8);
    m_deleteButton =
        new IconButton(QStringLiteral("Delete account"), QString(), StyledButton::Style::destructive, this);
    m_deleteButton->setObjectName(QStringLiteral("deleteAccountButton"));
    m_deleteButton->setAccessibleName(QStringLiteral("Delete account"));
    m_deleteButton->setFont(interFont(AppFontWeights::semibold, 13));
    m_deleteButton->setFixedHeight(32);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addWidget(m_deleteButton);
    deleteRow->addStretch(1);
    deletion->addLayout(deleteRow);
    m_previewLines = new QVBoxLayout;
    deletion->addLayout(m_previewLines);
    column->addLayout(deletion);

    for (QLineEdit* field : {m_firstName, m_lastName}) {
        connect(field, &QLineEdit::textChanged, this, [this] {
            m_savedMessage.reset();
            refresh();
        });
        connect(field, &QLineEdit::returnPressed, this, &AccountSettingsView::submitIfValid);
    }
    connect(m_save, &QAbstractButton::clicked, this, &AccountSettingsView::save);
    connect(m_deleteButton, &QAbstractButton::clicked, this, &AccountSettingsView::loadDeletionPreview);
    connect(&m_state.account(), &AccountSession::profileNamesChanged, this, &AccountSettingsView::seedNames);
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, &AccountSettingsView::refresh);
    seedNames();
    // Needed even after seedNames(): with no names yet, or with names equal to the empty fields,
    // textChanged is not emitted and nothing has been drawn.
    refresh();
}

AccountSettingsView::~AccountSettingsView() = default;

// The baseline against which edits are measured: the names last taken as seeded, else what the
// session holds, else empty names.
ProfileNames AccountSettingsView::savedNames() const {
    if (m_seeded)
        return *m_seeded;
    return m_state.account().profileNames().value_or(ProfileNames{});
}

std::optional<QString> AccountSettingsView::nameError() const {
    return profileNameError(m_firstName->text(), m_lastName->text());
}

// Saving needs three things at once: no request under way, names that differ from the baseline,
// and no validation error. save() relies on this to stop a second request while one is running.
bool AccountSettingsView::canSave() const {
    return !m_isSaving && profileNamesChanged(m_firstName->text(), m_lastName->text(), savedNames()) &&
           !nameError();
}

// Copies the session's names into the fields unless the user has edited them. Edits are found by
// comparing trimmed text with the baseline: with "Ana" seeded, "Ana " still counts as untouched
// and is overwritten, while "Anna" blocks the update of both fields and of the baseline.
void AccountSettingsView::seedNames() {
    const std::optional<ProfileNames>& names = m_state.account().profileNames();
    if (!names)
        return;
    // The fields follow the store until the user edits them.
    if (m_seeded && (text::trimmed(m_firstName->text()) != m_seeded->firstName ||
                     text::trimmed(m_lastName->text()) != m_seeded->lastName))
        return;
    // Set before the fields, because each setText() that changes a text runs refresh(), which
    // compares the fields with this baseline to set the Save button.
    m_seeded = *names;
    m_firstName->setText(names->firstName);
    m_lastName->setText(names->lastName);
}

// Rebuilds the message lines from scratch, so repeated calls add no duplicates. A profile error
// stays visible while the user types, since only a new save clears it.
void AccountSettingsView::refresh() {
    clearLayout(m_nameLines);
    if (const std::optional<QString> error = nameError())
        m_nameLines->addWidget(validationLine(*error, this, QStringLiteral("nameError")));
    if (m_profileError)
        m_nameLines->addWidget(errorLine(*m_profileError, this, QStringLiteral("profileError")));
    if (m_savedMessage)
        m_nameLines->addWidget(successLine(*m_savedMessage, this, QStringLiteral("savedMessage")));
    m_save->setText(m_isSaving ? QStringLiteral("Saving…") : QStringLiteral("Save"));
    m_save->setEnabled(canSave());
    setDimmed(m_save, !canSave());

    const std::optional<AppUser>& user = m_state.account().currentUser();
    m_email->setText(user ? user->email : QStringLiteral("—"));
    m_email->setAccessibleDescription(user ? user->email : QString());

    m_deleteButton->setBusy(m_isLoadingPreview);
    m_deleteButton->setEnabled(!m_isLoadingPreview);
    clearLayout(m_previewLines);
    if (m_previewError)
        m_previewLines->addWidget(errorLine(*m_previewError, this, QStringLiteral("previewError")));
}

void AccountSettingsView::submitIfValid() {
    if (canSave())
        save();
}

void AccountSettingsView::save() {
    if (!canSave())
        return;
    launch(saveNames(m_firstName->text(), m_lastName->text()));
}

// Runs one profile update and records its outcome. The names are taken by value, so typing during
// the request cannot change what is sent.
QCoro::Task<> AccountSettingsView::saveNames(QString firstName, QString lastName) {
    // The view may be destroyed while the request is suspended. This pointer then turns null, so
    // it must be checked after the wait before any member is touched.
    QPointer<AccountSettingsView> self(this);
    m_isSaving = true;
    m_profileError.reset();
    m_savedMessage.reset();
    refresh();
    std::optional<UserResponse> user;
    std::optional<QString> failure;
    try {
        auto saved = co_await m_service.updateProfile(firstName, lastName);
        user = std::move(saved);
    } catch (const std::exception& error) {
        failure = serverMessageOrFallback(
            error, QStringLiteral("Your profile could not be saved. Please try again."));
    }
    if (!self)
        co_return;
    if (user) {
        m_state.account().applyUserResponse(*user);
        const ProfileNames names = profileNamesFromUser(*user);
        m_seeded = names;
        // Set before the fields: names stored differently from what was typed end the line again.
        m_savedMessage = QStringLiteral("Profile updated");
        m_firstName->setText(names.firstName);
        m_lastName->setText(names.lastName);
    } else {
        m_profileError = failure;
    }
    // Cleared last, so the redraws caused by setText() above still show the saving state; the
    // closing refresh() then ends it on success and failure alike.
    m_isSaving = false;
    refresh();
}

void AccountSettingsView::loadDeletionPreview() {
    // A second click while a preview is loading is dropped, so two requests never compete to open
    // a sheet.
    if (m_isLoadingPreview)
        return;
    launch(fetchPreview());
}

QCoro::Task<> AccountSettingsView::fetchPreview() {
    QPointer<AccountSettingsView> self(this);
    m_isLoadingPreview = true;
    m_previewError.reset();
    refresh();
    std::optional<DeletionPreview> preview;
    std::optional<QString> failure;
    try {
        auto loaded = co_await m_service.deletionPreview();
        preview = std::move(loaded);
    } catch (const std::exception& error) {
        failure = serverMessageOrFallback(
            error, QStringLiteral("Your account details could not be loaded. Please try again."));
    }
    if (!self)
        co_return;
    m_isLoadingPreview = false;
    m_previewError = failure;
    refresh();
    // Loading has ended and been redrawn before the sheet opens, so the button beneath it is no
    // longer busy.
    if (preview)
        presentSheet(std::move(*preview));
}

void AccountSettingsView::presentSheet(DeletionPreview preview) {
    if (m_sheet)
        return;
    // What happens once the account is gone; it must still run if this block is gone by then.
    QPointer<AccountSettingsView> self(this);
    // The callback captures the state and the host's function directly rather than through the
    // view, because it may run after the view is destroyed. The state itself must still exist at
    // that point.
    AppState* state = &m_state;
    std::function<void()> hostCallback = m_onAccountDeleted;
    auto onDeleted = [self, state, hostCallback] {
        if (self && self->m_sheet) {
            // The view lets go of the sheet before accepting it, so the finished handler below
            // finds no match and has nothing left to clear.
            QPointer<DeleteAccountSheet> sheet = self->m_sheet;
            self->m_sheet = nullptr;
            sheet->accept();
        }
        // The host may destroy the view in this call, so everything after it uses only captured
        // values.
        if (hostCallback)
            hostCallback();
        launch(state->account().signOut(false));
        state->account().setAuthNotice(QStringLiteral("Your account was deleted."));
    };
    auto* sheet = new DeleteAccountSheet(std::move(preview), onDeleted, m_services, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    // Covers a sheet closed by cancelling, so that the next click can open a fresh one. The
    // comparison keeps a signal from an old sheet from clearing a newer one.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_sheet = nullptr;
    });
    sheet->open();
}

} // namespace quorlai

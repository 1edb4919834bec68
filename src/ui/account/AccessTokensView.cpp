/*
 * Builds the settings page for a user's access tokens and runs its three requests: listing,
 * creating and revoking. Each request is a coroutine that sets a busy flag, awaits m_service,
 * stops if the view has gone meanwhile, stores the result or an error text in members, and
 * redraws. The refresh methods clear their layouts and fill them again from those members, so a
 * state change shows only after the matching refresh call. While a new secret is uncopied, a
 * discard question stands before creating another token or leaving the page. Questions open
 * without blocking, and their answers arrive through QMessageBox::finished.
 */
#include "ui/account/AccessTokensView.h"

#include "base/Launch.h"
#include "base/Text.h"
#include "render/Symbols.h"
#include "ui/account/SecretClipboard.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DiscardGuard.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {
namespace {

// The new-token card: the warning colour at 10 % with a thin border at 50 %.
class WarningCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor warning = ThemeManager::currentPalette().warning;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole
        // pixels and inside the widget: at a width of 200 the path runs from 0.5 to 199.5 and the
        // stroke covers 0 to 1 and 199 to 200.
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        p.fillPath(shape, withOpacity(warning, 0.10));
        p.setPen(QPen(withOpacity(warning, 0.5), 1));
        p.drawPath(shape);
    }
};

QFont monospace(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(size));
    return font;
}

QString quoted(const QString& text) {
    return QStringLiteral("\"") + text + QStringLiteral("\"");
}

} // namespace

std::optional<QString> formatTokenDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    // An internet date-time: date, "T", time with optional fraction, and a zone.
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"));
    if (!shape.match(*text).hasMatch())
        return std::nullopt;
    // The shape accepts a lowercase "t" or "z", so the text is raised to upper case for the ISO
    // parser. The shape checks digits only: "2025-02-30T10:00:00Z" matches it and is turned away
    // by the validity test below.
    const QDateTime when = QDateTime::fromString(text->toUpper(), Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    const QLocale locale;
    // With a short format of "M/d/yy" the replacement gives "M/d/yyyy". A format that already has
    // "yyyy" must skip it, since each "yy" inside would be doubled.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // The numeric style writes the year in full.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    // The day is taken after conversion to local time: "2025-03-01T23:30:00Z" shows as 2 March for
    // a user two hours ahead of UTC.
    return locale.toString(when.toLocalTime().date(), format);
}

// The parameter has already been moved from when m_service is bound, so the reference is taken
// from m_services. This relies on m_services being declared before m_service in the class.
AccessTokensView::AccessTokensView(AccountServices services, QWidget* parent)
    : SettingsPageWidget(parent), m_services(std::move(services)), m_service(m_services.accessTokens) {
    setObjectName(QStringLiteral("accessTokensView"));
    // The guard gets a test for something to lose and a function that opens the question. Both
    // read the members when called, so the guard needs no notice when a secret appears or is
    // copied.
    m_secretGuard = new DiscardGuard(
        this, [this] { return hasUncopiedSecret(); }, [this] { return askToDiscardSecret(); });
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    column->addWidget(accountLabel(QStringLiteral("Access tokens"), interFont(AppFontWeights::semibold, 15),
                                   withOpacity(palette.textPrimary, 0.8), this));
    // Our own sentence; only the command is set as code.
    auto* explanation = new QLabel(this);
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    explanation->setFont(interFont(AppFontWeights::regular, 12));
    setTextColor(explanation, palette.textSecondary);
    explanation->setText(QStringLiteral(
        "Tokens let the VaverUror CLI, the VS Code extension and your own scripts use your account. "
        "Signing in with <code>vaveruror login</code> creates one for you. Treat a token like a "
        "password."));
    column->addWidget(explanation);

    // Only the empty frame is made here; refreshCard() fills it and hides it while there is no new
    // token.
    m_cardBox = new WarningCard(this);
    m_cardBox->setObjectName(QStringLiteral("newTokenCard"));
    m_card = new QVBoxLayout(m_cardBox);
    m_card->setContentsMargins(12, 12, 12, 12);
    m_card->setSpacing(8);
    column->addWidget(m_cardBox);

    // The create form.
    auto* form = new QVBoxLayout;
    form->setSpacing(8);
    form->addWidget(accountLabel(QStringLiteral("Create a token"), interFont(AppFontWeights::semibold, 13),
                                 palette.textPrimary, this));
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    auto* nameBox = new QVBoxLayout;
    nameBox->setSpacing(4);
    nameBox->addWidget(accountLabel(QStringLiteral("Name"), interFont(AppFontWeights::regular, 12),
                                    palette.textSecondary, this));
    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("tokenName"));
    m_nameField->setPlaceholderText(QStringLiteral("Work laptop CLI"));
    m_nameField->setAccessibleName(QStringLiteral("Name"));
    m_nameField->setFont(interFont(AppFontWeights::regular, 13));
    nameBox->addWidget(m_nameField);
    fields->addLayout(nameBox, 1);
    auto* expiryBox = new QVBoxLayout;
    expiryBox->setSpacing(4);
    expiryBox->addWidget(accountLabel(QStringLiteral("Expires"), interFont(AppFontWeights::regular, 12),
                                      palette.textSecondary, this));
    m_expiryPicker = new QComboBox(this);
    m_expiryPicker->setObjectName(QStringLiteral("tokenExpiry"));
    m_expiryPicker->setAccessibleName(QStringLiteral("Expires"));
    m_expiryPicker->setFixedWidth(140);
    m_expiryPicker->setFont(interFont(AppFontWeights::regular, 13));
    // Items are added in the order of allAccessTokenExpiries(), so a picker index is also an index
    // into that list. setExpiry() and the index handler below both depend on this.
    for (AccessTokenExpiry expiry : allAccessTokenExpiries())
        m_expiryPicker->addItem(accessTokenExpiryLabel(expiry));
    m_expiryPicker->setCurrentIndex(static_cast<int>(allAccessTokenExpiries().indexOf(m_expiry)));
    expiryBox->addWidget(m_expiryPicker);
    fields->addLayout(expiryBox);
    fields->setAlignment(Qt::AlignBottom);
    form->addLayout(fields);
    // Stays empty until refreshForm() has an error to show between the fields and the button.
    m_createLines = new QVBoxLayout;
    form->addLayout(m_createLines);
    m_createButton = new IconButton(QStringLiteral("Create token"), QStringLiteral("key"),
                                    StyledButton::Style::primary, this);
    m_createButton->setObjectName(QStringLiteral("createTokenButton"));
    m_createButton->setAccessibleName(QStringLiteral("Create token"));
    m_createButton->setFont(interFont(AppFontWeights::semibold, 13));
    m_createButton->setFixedHeight(32);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_createButton);
    buttonRow->addStretch(1);
    form->addLayout(buttonRow);
    column->addLayout(form);

    // The list.
    column->addWidget(accountLabel(QStringLiteral("Active tokens"), interFont(AppFontWeights::semibold, 13),
                                   palette.textPrimary, this));
    // Status lines and token rows have separate layouts, so loading and error lines appear above
    // the rows without replacing them.
    m_listLines = new QVBoxLayout;
    m_listLines->setSpacing(6);
    column->addLayout(m_listLines);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    column->addStretch(1);

    connect(m_nameField, &QLineEdit::textChanged, this, &AccessTokensView::limitNameLength);
    // Connected after the picker was filled and preset, so the setup does not run this handler. An
    // index of -1, meaning no selection, falls back to days90.
    connect(m_expiryPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_expiry = allAccessTokenExpiries().value(index, AccessTokenExpiry::days90);
    });
    connect(m_createButton, &QAbstractButton::clicked, this, &AccessTokensView::createToken);

    refreshCard();
    refreshForm();
    refreshList();
    launch(load());
}

AccessTokensView::~AccessTokensView() = default;

void AccessTokensView::setExpiry(AccessTokenExpiry expiry) {
    // Only the picker is set; its change handler then updates m_expiry, which keeps the two in
    // step. An expiry missing from the list would give index -1, clearing the selection and ending
    // at days90.
    m_expiryPicker->setCurrentIndex(static_cast<int>(allAccessTokenExpiries().indexOf(expiry)));
}

// MARK: - Requests

QCoro::Task<> AccessTokensView::load() {
    // The view can be deleted while the request is out. The pointer then turns null, which is the
    // only way the resumed coroutine can tell.
    QPointer<AccessTokensView> self(this);
    m_isLoading = true;
    m_loadError.reset();
    // Both records cover a single list request, so leftovers from before must not affect how this
    // reply is merged.
    m_createdDuringLoad.clear();
    m_revokedDuringLoad.clear();
    refreshList();
    // The outcome is kept in locals, so that no member is touched between the await and the check
    // that the view still exists.
    std::optional<std::vector<AccessToken>> reply;
    std::optional<QString> failure;
    try {
        auto listed = co_await m_service.list();
        reply = std::move(listed);
    } catch (const std::exception& error) {
        failure = serverMessageOrFallback(error, QStringLiteral("Your tokens could not be loaded."));
    }
    if (!self)
        co_return;
    if (reply) {
        // The service's list as it stood when asked: what was created or revoked here since then stays so.
        std::vector<AccessToken> list;
        // Tokens created here come first, newest first, as create() inserts them. Example: A is
        // created and B revoked during the load, and the reply is A, B, C. A is taken from the
        // record, the reply's A is skipped as known, B is skipped as revoked, and the list becomes
        // A, C.
        for (const AccessToken& token : m_createdDuringLoad) {
            if (!m_revokedDuringLoad.contains(token.id))
                list.push_back(token);
        }
        for (AccessToken& token : *reply) {
            // The service may have handled the creation before it answered the list request, so
            // the same token can be in both; comparing ids prevents a second row.
            const bool known = std::any_of(list.begin(), list.end(),
                                           [&](const AccessToken& mine) { return mine.id == token.id; });
            if (!known && !m_revokedDuringLoad.contains(token.id))
                list.push_back(std::move(token));
        }
        m_tokens = std::move(list);
    } else {
        // m_tokens is left alone on failure, so tokens created meanwhile keep their rows beneath
        // the error line.
        m_loadError = failure;
    }
    m_createdDuringLoad.clear();
    m_revokedDuringLoad.clear();
    m_isLoading = false;
    refreshList();
}

void AccessTokensView::createToken() {
    if (m_isCreating)
        return;
    // Without an uncopied secret there is nothing to ask about, and the request starts at once.
    if (!hasUncopiedSecret()) {
        startCreate();
        return;
    }
    confirmDiscardingSecret();
    // The box is still open here, so creation has to wait for its answer. Qt runs slots in
    // connection order: the handler from askToDiscardSecret() was connected first and has
    // dismissed the secret by the time this one looks. After a cancel the secret is still there
    // and nothing is created.
    if (isAsking())
        connect(m_question, &QMessageBox::finished, this, [this] {
            if (!hasUncopiedSecret())
                startCreate();
        });
}

void AccessTokensView::startCreate() {
    const QString name = text::trimmed(m_nameField->text());
    // The limit counts graphemes, so an emoji built from several code points counts as one
    // character. A name of spaces only is empty after trimming and is refused without a request.
    if (name.isEmpty() || text::graphemeCount(name) > maxNameLength) {
        m_createError = QStringLiteral("Give the token a name of 1 to 80 characters.");
        refreshForm();
        return;
    }
    launch(create(name, m_expiry));
}

// The parameters are taken by value because the coroutine runs on after startCreate() has
// returned; a reference to its local name would dangle.
QCoro::Task<> AccessTokensView::create(QString name, AccessTokenExpiry expiry) {
    QPointer<AccessTokensView> self(this);
    m_isCreating = true;
    m_createError.reset();
    refreshForm();
    std::optional<AccessTokenService::Payload> payload;
    std::optional<QString> failure;
    try {
        auto made = co_await m_service.create(name, expiry);
        payload = std::move(made);
    } catch (const std::exception& error) {
        failure = serverMessageOrFallback(error, QStringLiteral("The token could not be created."));
    }
    if (!self)
        co_return;
    if (payload) {
        // The secret is stored together with the token's id, so that revoke() can recognise the
        // token on the card.
        m_created = Created{payload->view.name, payload->view.id, payload->plaintext};
        // Must be reset for each new token: a flag left true by the previous one would let the new
        // secret be dropped without a question.
        m_copied = false;
        m_tokens.insert(m_tokens.begin(), payload->view);
        // The running load() will replace m_tokens as a whole, and a reply put together before
        // this creation lacks the token. The record lets the merge put it back.
        if (m_isLoading)
            m_createdDuringLoad.insert(m_createdDuringLoad.begin(), payload->view);
        // Cleared only on success, so after a failure the name is still there for another try.
        m_nameField->clear();
    } else {
        m_createError = failure;
    }
    m_isCreating = false;
    refreshCard();
    refreshForm();
    refreshList();
}

void AccessTokensView::copyNewToken() {
    if (!m_created)
        return;
    SecretClipboard::shared().copy(m_created->plaintext);
    // Ends the guarding of this secret, though the card keeps showing it until it is dismissed.
    // The redraw then turns the button to its "Copied" form.
    m_copied = true;
    refreshCard();
}

void AccessTokensView::dismissNewToken() {
    m_created.reset();
    m_copied = false;
    refreshCard();
}

void AccessTokensView::requestRevoke(const AccessToken& token) {
    // One revocation at a time: m_isRevoking and m_revokeError are shared by the whole list, so
    // two overlapping requests would overwrite each other's state.
    if (m_isRevoking)
        return;
    m_revokeError.reset();
    m_revokeTarget = token;
    refreshList();
    QMessageBox* box = makeAlert(this, QMessageBox::Warning, QStringLiteral("Revoke token"),
                                 QStringLiteral("Anything using ") + quoted(token.name) +
                                     QStringLiteral(" stops working immediately. This cannot be undone."));
    box->setObjectName(QStringLiteral("revokeConfirmation"));
    QPushButton* confirm = addCancelAndDestructive(box, QStringLiteral("Revoke token"), QStringLiteral("cancelButton"),
                                                   QStringLiteral("confirmButton"));
    // A QPointer, so it turns null by itself once the box is deleted.
    m_question = box;
    // The token is captured by value because m_tokens may be replaced or edited while the box is
    // open. With the view as context object, the connection ends if the view is destroyed first.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, token] {
        m_revokeTarget.reset();
        // Only a click on the confirm button starts the request; any other way of closing the box
        // counts as a cancel.
        if (box->clickedButton() == confirm)
            launch(revoke(token));
        refreshList();
    });
    box->open();
}

QCoro::Task<> AccessTokensView::revoke(AccessToken token) {
    QPointer<AccessTokensView> self(this);
    m_isRevoking = true;
    refreshList();
    std::optional<QString> failure;
    try {
        co_await m_service.revoke(token.id);
    } catch (const std::exception& error) {
        failure = serverMessageOrFallback(error, QStringLiteral("The token could not be revoked."));
    }
    if (!self)
        co_return;
    if (!failure) {
        std::erase_if(m_tokens, [&](const AccessToken& listed) { return listed.id == token.id; });
        // A list reply still on its way may contain the revoked token; recording the id keeps
        // load() from bringing it back.
        if (m_isLoading)
            m_revokedDuringLoad.insert(token.id);
        // A revoked token's secret is of no more use. Clearing it hides the card at the refresh
        // below and keeps the guard from asking about it.
        if (m_created && m_created->id == token.id)
            m_created.reset();
        m_revokeTarget.reset();
    } else {
        // The token stays in the list, so the user can try again; requestRevoke() clears this
        // message when that happens.
        m_revokeError = failure;
    }
    m_isRevoking = false;
    refreshCard();
    refreshList();
}

// MARK: - Guarding an uncopied secret

bool AccessTokensView::confirmDiscardingSecret() {
    return m_secretGuard->confirm();
}

// The way of leaving makes no difference here. The leave callback goes to the guard, because the
// question's answer may come only after this call has returned.
bool AccessTokensView::canLeave(Leaving, std::function<void()> leave) {
    return m_secretGuard->confirm(std::move(leave));
}

QMessageBox* AccessTokensView::askToDiscardSecret() {
    // m_created must be set here, since its name is read without a check; the guard's first
    // callback tests for that.
    QMessageBox* box = makeAlert(this, QMessageBox::Warning, QStringLiteral("Discard the new token?"),
                                 QStringLiteral("You have not copied ") + quoted(m_created->name) +
                                     QStringLiteral(". It cannot be shown again once discarded."));
    box->setObjectName(QStringLiteral("discardConfirmation"));
    QPushButton* discard = addCancelAndDestructive(box, QStringLiteral("Discard"), QStringLiteral("cancelButton"),
                                                   QStringLiteral("confirmButton"));
    m_question = box;
    // A cancel changes nothing: the secret stays on the card and can still be copied.
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        if (box->clickedButton() == discard)
            dismissNewToken();
    });
    box->open();
    return box;
}

bool AccessTokensView::isAsking() const {
    // A box that was answered is hidden at once but deleted only later.
    return m_question && m_question->isVisible();
}

// MARK: - Drawing

void AccessTokensView::limitNameLength() {
    const QString text = m_nameField->text();
    // setText() emits textChanged and so enters this method again; the second run finds exactly 80
    // graphemes and stops. QLineEdit's own maximum length counts UTF-16 units, so it would cut
    // earlier for emoji and combined characters.
    if (text::graphemeCount(text) > maxNameLength)
        m_nameField->setText(text::graphemePrefix(text, maxNameLength));
}

void AccessTokensView::refreshCard() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Clearing comes before the early return, so a dismissed secret's field leaves the layout too,
    // and the card is not merely hidden around it.
    clearLayout(m_card);
    m_cardBox->setVisible(m_created.has_value());
    if (!m_created)
        return;
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle"), 13, palette.warning, m_cardBox));
    header->addWidget(accountLabel(QStringLiteral("Copy your new token now"),
                                   interFont(AppFontWeights::semibold, 13), palette.textPrimary, m_cardBox));
    header->addStretch(1);
    m_card->addLayout(header);
    auto* notice = accountLabel(QStringLiteral("This is the only time ") + quoted(m_created->name) +
                                    QStringLiteral(" is shown. It cannot be retrieved later; if you lose it, "
                                                   "revoke it and create another."),
                                interFont(AppFontWeights::regular, 12), palette.textPrimary, m_cardBox, true);
    notice->setObjectName(QStringLiteral("newTokenNotice"));
    m_card->addWidget(notice);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* secret = new QLineEdit(m_created->plaintext, m_cardBox);
    secret->setObjectName(QStringLiteral("newTokenSecret"));
    secret->setReadOnly(true);
    secret->setFont(monospace(12));
    secret->setAccessibleName(QStringLiteral("New access token"));
    secret->setFrame(false);
    secret->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border-radius: 6px; padding: 4px 6px; }")
            .arg(cssColor(palette.backgroundTertiary), cssColor(palette.textPrimary)));
    // A text set on a line edit leaves the cursor at its end, which would scroll a long token to
    // its tail; moving it to 0 shows the beginning.
    secret->setCursorPosition(0);
    row->addWidget(secret, 1);
    auto* copy = new QToolButton(m_cardBox);
    copy->setObjectName(QStringLiteral("copyTokenButton"));
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setFont(interFont(AppFontWeights::regular, 12));
    copy->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy->setIcon(QIcon(QPixmap::fromImage(Symbols::image(
        m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), palette.textPrimary, 12))));
    copy->setAccessibleName(m_copied ? QStringLiteral("Token copied") : QStringLiteral("Copy token"));
    copy->setToolTip(copy->accessibleName());
    copy->setCursor(Qt::PointingHandCursor);
    connect(copy, &QToolButton::clicked, this, &AccessTokensView::copyNewToken);
    row->addWidget(copy);
    m_card->addLayout(row);

    auto* saved = new QPushButton(QStringLiteral("I have saved it"), m_cardBox);
    saved->setObjectName(QStringLiteral("savedTokenButton"));
    // In a dialog, Enter presses an auto-default button. Here that could throw away the secret by
    // accident, so this button must be pressed on purpose.
    saved->setAutoDefault(false);
    saved->setDefault(false);
    saved->setFont(interFont(AppFontWeights::regular, 12));
    saved->setCursor(Qt::PointingHandCursor);
    connect(saved, &QPushButton::clicked, this, &AccessTokensView::dismissNewToken);
    auto* savedRow = new QHBoxLayout;
    savedRow->addWidget(saved);
    savedRow->addStretch(1);
    m_card->addLayout(savedRow);
}

void AccessTokensView::refreshForm() {
    clearLayout(m_createLines);
    if (m_createError)
        m_createLines->addWidget(errorLine(*m_createError, this, QStringLiteral("createError")));
    m_createButton->setBusy(m_isCreating);
    // Blocks further clicks while a request is out; createToken() checks the same flag for calls
    // that do not come from the button.
    m_createButton->setEnabled(!m_isCreating);
    setDimmed(m_createButton, m_isCreating);
}

void AccessTokensView::refreshList() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Loading, load error and revoke error are independent of one another, so several lines can
    // show at once, above whatever rows exist.
    clearLayout(m_listLines);
    if (m_isLoading) {
        auto* loading = new QWidget(this);
        loading->setObjectName(QStringLiteral("loadingTokens"));
        auto* row = new QHBoxLayout(loading);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new Spinner(12, loading));
        row->addWidget(accountLabel(QStringLiteral("Loading tokens…"), interFont(AppFontWeights::regular, 12),
                                    palette.textSecondary, loading));
        row->addStretch(1);
        m_listLines->addWidget(loading);
    }
    if (m_loadError)
        m_listLines->addWidget(errorLine(*m_loadError, this, QStringLiteral("loadError")));
    if (m_revokeError)
        m_listLines->addWidget(errorLine(*m_revokeError, this, QStringLiteral("revokeError")));
    // An empty list means "no tokens" only after a load that succeeded. During loading or after a
    // failure it says nothing about the account.
    if (!m_isLoading && !m_loadError && m_tokens.empty()) {
        auto* empty = accountLabel(QStringLiteral("No tokens yet."), interFont(AppFontWeights::regular, 12),
                                   palette.textSecondary, this);
        empty->setObjectName(QStringLiteral("noTokens"));
        m_listLines->addWidget(empty);
    }

    clearLayout(m_rows);
    for (const AccessToken& token : m_tokens) {
        auto* row = new RoundedBox(8, this);
        row->setObjectName(QStringLiteral("tokenRow"));
        // The rows share one object name, so the id is what tells them apart.
        row->setProperty("tokenId", token.id);
        row->setFill(palette.backgroundSecondary);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 8, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name =
            accountLabel(token.name, interFont(AppFontWeights::medium, 13), palette.textPrimary, row);
        name->setObjectName(QStringLiteral("tokenName"));
        // An ignored width hint keeps a long name from forcing the row, and with it the page, to
        // grow wider; the detail line below is treated alike.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);
        // For a prefix of "abc", no last use and an expiry on 9 March 2025, a US locale gives
        // "abc… · Never used · Expires 3/9/2025".
        const QString detail =
            token.prefix + QStringLiteral("… · ") +
            (formatTokenDate(token.lastUsedAt)
                 ? QStringLiteral("Last used ") + *formatTokenDate(token.lastUsedAt)
                 : QStringLiteral("Never used")) +
            QStringLiteral(" · ") +
            (formatTokenDate(token.expiresAt) ? QStringLiteral("Expires ") + *formatTokenDate(token.expiresAt)
                                              : QStringLiteral("No expiry"));
        auto* detailLine =
            accountLabel(detail, interFont(AppFontWeights::regular, 11), palette.textSecondary, row);
        detailLine->setObjectName(QStringLiteral("tokenDetail"));
        detailLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(detailLine);
        layout->addLayout(texts, 1);
        auto* revoke = new QToolButton(row);
        revoke->setObjectName(QStringLiteral("revokeButton"));
        revoke->setAutoRaise(true);
        revoke->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        revoke->setText(QStringLiteral("Revoke"));
        revoke->setFont(interFont(AppFontWeights::regular, 12));
        revoke->setIcon(
            QIcon(QPixmap::fromImage(Symbols::image(QStringLiteral("trash"), palette.error, 12))));
        setTextColor(revoke, palette.error);
        revoke->setAccessibleName(QStringLiteral("Revoke ") + token.name);
        // Qt tooltips show text that looks like HTML as rich text, and the name was typed by a
        // user, so the text goes through plainToolTip() first.
        revoke->setToolTip(plainToolTip(revoke->accessibleName()));
        // Every row's button is disabled while a revocation runs, in line with the early return in
        // requestRevoke().
        revoke->setEnabled(!m_isRevoking);
        revoke->setCursor(Qt::PointingHandCursor);
        // The token is copied into the handler; the loop's reference would dangle as soon as
        // m_tokens is edited or replaced.
        connect(revoke, &QToolButton::clicked, this, [this, token] { requestRevoke(token); });
        layout->addWidget(revoke);
        m_rows->addWidget(row);
    }
}

} // namespace quorlai

/*
 * Turns a typed or linked device code into an approval request and shows the outcome on one of two
 * stacked pages, the form or the confirmation. Edits pass through normalize, which keeps the field
 * in the ABCD-EFGH shape; submit checks for a complete code and launches the approve coroutine.
 * The submitting flag, the error and the client name are the shared state, and refresh redraws the
 * widgets from them, so a change to any of them needs a refresh after it. A code arriving through
 * SettingsNavigation resets that state and raises m_generation, which makes an approval still in
 * flight drop its answer.
 */
#include "ui/account/DeviceApprovalView.h"

#include "api/DeviceApprovalService.h"
#include "app/SettingsNavigation.h"
#include "base/Launch.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {

// Filters first and places the dash afterwards, so dashes and spaces in the input don't matter:
// "ab-cd 12345" keeps ABCD1234, stops at eight and gives "ABCD-1234". Formatting a result again
// returns it unchanged, which normalize relies on.
QString DeviceApprovalView::formatCode(const QString& text) {
    QString kept;
    for (const QChar c : text.toUpper()) {
        // The ranges are plain ASCII on purpose of the code's alphabet: accented letters and
        // non-Latin digits are dropped, as they could not match the pattern in submit.
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            kept += c;
        if (kept.size() == 8)
            break;
    }
    // "ABCD" stays without a dash and "ABCD1" becomes "ABCD-1". A dash added already at four
    // characters would come back each time the user deleted it with Backspace.
    if (kept.size() < 5)
        return kept;
    return kept.left(4) + u'-' + kept.mid(4);
}

// m_service is bound through the m_services member, since the parameter has been moved from by
// then; this needs m_services to be declared before m_service.
DeviceApprovalView::DeviceApprovalView(AccountServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_service(m_services.deviceApproval) {
    setObjectName(QStringLiteral("deviceApprovalView"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The pages are addressed by position in refresh: the form must be added first (index 0) and
    // the confirmation second (index 1).
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);
    outer->addStretch(1);

    auto* form = new QWidget(m_states);
    form->setObjectName(QStringLiteral("deviceForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(accountLabel(QStringLiteral("Connect a device"),
                                   interFont(AppFontWeights::semibold, 15),
                                   withOpacity(palette.textPrimary, 0.8), form));
    column->addWidget(accountLabel(
        QStringLiteral(
            "Enter the code shown by the VaverUror CLI or VS Code extension to let it use your account."),
        interFont(AppFontWeights::regular, 12), palette.textSecondary, form, true));
    auto* fieldBox = new QVBoxLayout;
    fieldBox->setSpacing(4);
    fieldBox->addWidget(accountLabel(QStringLiteral("Device code"), interFont(AppFontWeights::regular, 12),
                                     palette.textSecondary, form));
    m_field = new QLineEdit(form);
    m_field->setObjectName(QStringLiteral("deviceCode"));
    m_field->setPlaceholderText(QStringLiteral("ABCD-EFGH"));
    m_field->setAccessibleName(QStringLiteral("Device code"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(17);
    m_field->setFont(mono);
    m_field->setFixedWidth(200);
    fieldBox->addWidget(m_field);
    column->addLayout(fieldBox);
    column->addWidget(accountLabel(QStringLiteral("Only approve a code you started yourself. Anyone holding "
                                                  "an approved device can use your credits."),
                                   interFont(AppFontWeights::regular, 12), palette.textSecondary, form,
                                   true));
    // Stays empty until refresh puts an error line into it.
    m_errorLines = new QVBoxLayout;
    column->addLayout(m_errorLines);
    m_approve = new StyledButton(QStringLiteral("Approve"), StyledButton::Style::primary, form);
    m_approve->setObjectName(QStringLiteral("approveButton"));
    m_approve->setFont(interFont(AppFontWeights::semibold, 13));
    m_approve->setFixedHeight(32);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_approve);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addStretch(1);
    m_states->addWidget(form);

    auto* success = new QWidget(m_states);
    success->setObjectName(QStringLiteral("deviceConnected"));
    auto* done = new QVBoxLayout(success);
    done->setContentsMargins(0, 0, 0, 0);
    done->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new SymbolView(QStringLiteral("checkmark.circle"), 15, palette.success, success));
    header->addWidget(accountLabel(QStringLiteral("Device connected"),
                                   interFont(AppFontWeights::semibold, 15), palette.success, success));
    header->addStretch(1);
    done->addLayout(header);
    // Created without text; refresh writes the sentence once the client's name is known.
    m_connected =
        accountLabel(QString(), interFont(AppFontWeights::regular, 12), palette.textPrimary, success, true);
    m_connected->setObjectName(QStringLiteral("connectedLine"));
    done->addWidget(m_connected);
    done->addWidget(
        accountLabel(QStringLiteral("A personal access token named after it was created. Revoke it at "
                                    "any time in Settings, Access tokens."),
                     interFont(AppFontWeights::regular, 12), palette.textSecondary, success, true));
    done->addStretch(1);
    m_states->addWidget(success);

    connect(m_field, &QLineEdit::textChanged, this, &DeviceApprovalView::normalize);
    connect(m_field, &QLineEdit::returnPressed, this, &DeviceApprovalView::submit);
    connect(m_approve, &QAbstractButton::clicked, this, &DeviceApprovalView::submit);
    connect(&m_services.navigation, &SettingsNavigation::deviceCodeChanged, this,
            &DeviceApprovalView::takePendingCode);
    // Sets the initial button and page. The call after it picks up a code that was stored before
    // this view existed, for which no change signal can reach it.
    refresh();
    takePendingCode();
}

DeviceApprovalView::~DeviceApprovalView() = default;

QString DeviceApprovalView::code() const {
    return m_field->text();
}

void DeviceApprovalView::setCode(const QString& code) {
    m_field->setText(code);
}

// setText emits textChanged, so this runs a second time, finds the text already formatted and
// stops. Skipping equal text also leaves the cursor where it is, as setText moves it to the end.
void DeviceApprovalView::normalize() {
    const QString formatted = formatCode(m_field->text());
    if (formatted != m_field->text())
        m_field->setText(formatted);
}

// Consumes the code stored in the navigation object, if there is one. It fills the field but
// doesn't submit, so approval still takes the user's press.
void DeviceApprovalView::takePendingCode() {
    const std::optional<QString> pending = m_services.navigation.deviceCode();
    if (!pending)
        return;
    // Cleared before use so that the code is taken once; a nested call during the clearing finds
    // nothing pending and returns.
    m_services.navigation.setDeviceCode(std::nullopt);
    // A new code: whatever the approval of the earlier one answers is no longer this tab's news.
    ++m_generation;
    // Has to be reset here, because the superseded approve returns without touching the flag and
    // the button would stay disabled.
    m_isSubmitting = false;
    // Dropping the client name brings the form back if the confirmation of an earlier device was
    // showing.
    m_approvedClient.reset();
    m_errorMessage.reset();
    m_field->setText(formatCode(*pending));
    refresh();
}

// Reached from the button and from the Return key. The key still works while the button is
// disabled, so the flag is tested here as well.
void DeviceApprovalView::submit() {
    if (m_isSubmitting)
        return;
    // normalize lets partial codes stand while typing; this demands all eight characters, so
    // "ABCD-12" gets the format message and no request is sent.
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9]{4}-[A-Z0-9]{4}$"));
    if (!shape.match(code()).hasMatch()) {
        m_errorMessage = formatMessage;
        refresh();
        return;
    }
    launch(approve(code(), m_generation));
}

// The code is taken by value so that it lives in the coroutine frame across the wait. The
// generation is the one current at the press, compared again when the answer arrives.
QCoro::Task<> DeviceApprovalView::approve(QString code, quint64 generation) {
    QPointer<DeviceApprovalView> self(this);
    m_isSubmitting = true;
    m_errorMessage.reset();
    refresh();
    // The outcome is collected in locals, because the view may be destroyed during the wait and
    // its members must not be written before the check below.
    std::optional<QString> client;
    std::optional<QString> failure;
    try {
        auto name = co_await m_service.approve(code);
        client = std::move(name);
    } catch (const std::exception& error) {
        failure = deviceApprovalErrorMessage(error);
    }
    // The guarded pointer is null once the view is gone; any member access or signal must come
    // after this test.
    if (!self)
        co_return;
    // A link arrived during the wait, for example sent with 0 and now at 1. The flag and messages
    // belong to the newer code, perhaps to its own running request, so they are left alone and
    // just the signal is sent.
    if (m_generation != generation) {
        Q_EMIT approvalSettled();
        co_return;
    }
    m_isSubmitting = false;
    // A missing or empty name falls back to "your device": refresh switches pages on the name
    // being set and begins its sentence with it.
    if (failure)
        m_errorMessage = failure;
    else
        m_approvedClient = client && !client->isEmpty() ? *client : QStringLiteral("your device");
    refresh();
    Q_EMIT approvalSettled();
}

// Rebuilds the error line from nothing on each call, so repeated calls don't stack up messages.
// The page depends on m_approvedClient alone.
void DeviceApprovalView::refresh() {
    clearLayout(m_errorLines);
    if (m_errorMessage)
        m_errorLines->addWidget(errorLine(*m_errorMessage, this, QStringLiteral("errorMessage")));
    const QString title = m_isSubmitting ? QStringLiteral("Approving…") : QStringLiteral("Approve");
    m_approve->setText(title);
    m_approve->setAccessibleName(title);
    m_approve->setEnabled(!m_isSubmitting);
    setDimmed(m_approve, m_isSubmitting);
    if (m_approvedClient) {
        m_connected->setText(
            *m_approvedClient +
            QStringLiteral(" is now signed in to your QuorlAI account. You can close this tab and "
                           "return to it."));
        m_states->setCurrentIndex(1);
    } else {
        m_states->setCurrentIndex(0);
    }
}

} // namespace quorlai

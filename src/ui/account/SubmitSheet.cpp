/*
 * Builds the common frame of a one-form dialog and runs its submission. A subclass fills the form
 * layout and calls submitWith(), which sends, records the outcome in the flags and calls the
 * subclass's refresh(); that leads back to refreshStatus(), which draws the flags. The flags
 * therefore have to be set before refresh() is called.
 */
#include "ui/account/SubmitSheet.h"

#include "base/Text.h"
#include "ui/account/AccountUi.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {

std::optional<QString> textLimitError(const QString& text, qsizetype limit, const QString& required,
                                      const QString& tooLong) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return required;
    // Exactly `limit` characters still pass: with a limit of 10, ten are accepted and eleven give
    // tooLong.
    if (text::graphemeCount(trimmed) > limit)
        return tooLong;
    return std::nullopt;
}

SubmitSheet::SubmitSheet(const Look& look, QWidget* parent)
    : QDialog(parent), m_successText(look.successText), m_closeDelayMs(look.closeDelayMs) {
    setObjectName(look.objectName);
    setWindowTitle(look.title);
    setFixedSize(look.size);
    paintSheetSurface(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(look.margins);
    column->setSpacing(look.spacing);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* close = new CloseButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    top->addWidget(close);
    column->addLayout(top);
    auto* title = accountLabel(look.title, look.titleFont, ThemeManager::currentPalette().textPrimary, this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);

    m_form = new QVBoxLayout;
    m_form->setSpacing(look.spacing);
    column->addLayout(m_form, 1);
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(6);
    column->addLayout(m_lines);
    m_submit = new FormButton(look.submitTitle, FormButton::FormButtonStyle::primary, this);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setAccessibleName(look.submitTitle);
    column->addWidget(m_submit);
}

void SubmitSheet::refreshStatus(bool canSubmit) {
    // The lines are built anew each time, so an old error disappears once m_errorMessage is empty.
    clearLayout(m_lines);
    if (m_errorMessage)
        m_lines->addWidget(errorLine(*m_errorMessage, this, QStringLiteral("errorMessage")));
    if (m_showSuccess)
        m_lines->addWidget(successLine(m_successText, this, QStringLiteral("successMessage")));
    m_submit->setLoading(m_isSubmitting);
    m_submit->setDisabled(!canSubmit || m_isSubmitting);
}

// `send` and `succeeded` are taken by value: the coroutine frame keeps them and their captures
// alive while the sending is suspended.
QCoro::Task<> SubmitSheet::submitWith(std::function<QCoro::Task<>()> send, std::function<void()> succeeded) {
    QPointer<SubmitSheet> self(this);
    m_isSubmitting = true;
    m_errorMessage.reset();
    refresh();
    std::optional<QString> failure;
    try {
        co_await send();
    } catch (const std::exception& error) {
        // Only noted here, because the sheet may have been deleted during the wait; `self` has to
        // be checked before a member is written.
        failure = errorSentence(error);
    }
    // A sheet closed meanwhile is gone: nothing of it is touched.
    if (!self)
        co_return;
    m_isSubmitting = false;
    if (failure) {
        m_errorMessage = failure;
        refresh();
        co_return;
    }
    m_showSuccess = true;
    // Runs before refresh(), so that the refresh already sees what the callback changed, such as a
    // cleared form.
    succeeded();
    refresh();
    // Parented to this sheet: a sheet closed before it fires takes the timer along.
    QTimer::singleShot(m_closeDelayMs, this, &QDialog::accept);
}

} // namespace quorlai

#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFont>
#include <QMargins>
#include <QSize>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace quorlai {

class FormButton;

// The line for a required text of at most `limit` user-perceived characters after trimming, if it
// breaks the rule: `required` when empty, `tooLong` when longer.
std::optional<QString> textLimitError(const QString& text, qsizetype limit, const QString& required,
                                      const QString& tooLong);

// A sheet with one form for the service: the close button and title on top, the fields the subclass
// adds, then the error and success lines and the submit button. A successful submission resets the form
// and closes the sheet after a short delay; that timer belongs to this sheet and ends with it.
class SubmitSheet : public QDialog {
    Q_OBJECT
public:
    bool isSubmitting() const { return m_isSubmitting; }
    bool showsSuccess() const { return m_showSuccess; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // Tests shorten the wait before the sheet closes.
    void setCloseDelayMs(int ms) { m_closeDelayMs = ms; }

protected:
    struct Look {
        QString objectName;
        QString title;
        QFont titleFont;
        QString submitTitle;
        QString successText;
        int closeDelayMs;
        QSize size;
        QMargins margins;
        int spacing;
    };
    SubmitSheet(const Look& look, QWidget* parent);

    // Where the subclass adds its fields, between the title and the status lines.
    QVBoxLayout* form() const { return m_form; }
    FormButton* submitButton() const { return m_submit; }
    // Rebuilds the status lines and the submit button's state; the subclass calls it from its refresh.
    void refreshStatus(bool canSubmit);
    // Sends with `send`; on success calls `succeeded` (analytics, clearing the form) and closes later.
    QCoro::Task<> submitWith(std::function<QCoro::Task<>()> send, std::function<void()> succeeded);
    // The subclass's full refresh, called when the submission's state changes.
    virtual void refresh() = 0;

private:
    QString m_successText;
    bool m_isSubmitting = false;
    bool m_showSuccess = false;
    std::optional<QString> m_errorMessage;
    int m_closeDelayMs;
    QVBoxLayout* m_form = nullptr;
    QVBoxLayout* m_lines = nullptr;
    FormButton* m_submit = nullptr;
};

} // namespace quorlai

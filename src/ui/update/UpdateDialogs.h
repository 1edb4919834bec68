#pragma once

#include "update/UpdateService.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QLabel;

namespace quorlai {

// The update prompt: what is available, the release notes as plain text, and "Update & Restart" only
// when the update can be installed (a trusted download, a folder the app may replace); otherwise the
// way to get it and one "OK".
class UpdatePromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdatePromptDialog(const UpdatePrompt& prompt, QWidget* parent = nullptr);

    void applyPalette();

private:
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_notes = nullptr;
    QLabel* m_note = nullptr;
};

// Shows the prompt (application-modal) and returns true when "Update & Restart" was chosen.
QCoro::Task<bool> presentUpdatePrompt(QWidget* parent, UpdatePrompt prompt);
// The updater's informational alert with one "OK"; returns when it is closed.
QCoro::Task<> presentUpdateAlert(QWidget* parent, QString title, QString message);

} // namespace quorlai

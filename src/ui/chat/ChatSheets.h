#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorlai {

class FormButton;
class FormTextEditor;

// The public link of a shared chat: copy, open, and stop sharing after a confirmation. It shows what
// the chat screen hands it; closing it (its close button, Escape) calls onClose.
class ShareLinkSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 420;

    explicit ShareLinkSheet(QWidget* parent = nullptr);

    void setState(const QString& shareLink, const std::optional<QString>& statusMessage, bool isStopping);
    std::function<void()> onStopSharing;
    std::function<void()> onClose;

    const QString& shareLink() const { return m_shareLink; }
    bool isCopied() const { return m_isCopied; }
    void copyLink();
    void openLink();
    // Asks first; onStopSharing runs when the user chooses "Stop sharing".
    void requestStop();
    QMessageBox* stopAlert() const { return m_stopAlert; }

    void reject() override;

private:
    void rebuild();

    QString m_shareLink;
    std::optional<QString> m_statusMessage;
    bool m_isStopping = false;
    bool m_isCopied = false;
    bool m_rebuildPending = false;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    FormButton* m_copy = nullptr;
    QPointer<QMessageBox> m_stopAlert;
};

// Per-chat instructions: an editor with a character counter, Cancel and Save.
class ChatInstructionsSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int counterLimit = 2000;

    explicit ChatInstructionsSheet(QWidget* parent = nullptr);

    void setState(const QString& draft, bool isLoading, bool isSaving);
    // Each edit of the draft.
    std::function<void(const QString&)> onDraftChanged;
    std::function<void()> onCancel;
    std::function<void()> onSave;

    FormTextEditor* editor() const { return m_editor; }
    QLabel* counter() const { return m_counter; }
    QPushButton* cancelButton() const { return m_cancel; }
    FormButton* saveButton() const { return m_save; }

    void reject() override;

private:
    void updateCounter();

    bool m_isLoading = false;
    bool m_isSaving = false;
    QWidget* m_loading;
    QWidget* m_form;
    FormTextEditor* m_editor;
    QLabel* m_counter;
    QPushButton* m_cancel;
    FormButton* m_save;
};

} // namespace quorlai

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class ChatService;

// The instructions of the conversation on screen and their sheet: what is stored, the draft being
// edited, loading and saving. A result that comes back after another conversation was shown leaves
// the screen alone.
class ChatInstructions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString conversationInstructions READ conversationInstructionsText NOTIFY
                   conversationInstructionsChanged)
    Q_PROPERTY(QString instructionsDraft READ instructionsDraft WRITE setInstructionsDraft NOTIFY
                   instructionsDraftChanged)
    Q_PROPERTY(bool showInstructionsSheet READ showInstructionsSheet WRITE setShowInstructionsSheet NOTIFY
                   showInstructionsSheetChanged)
    Q_PROPERTY(bool isLoadingInstructions READ isLoadingInstructions NOTIFY isLoadingInstructionsChanged)
    Q_PROPERTY(bool isSavingInstructions READ isSavingInstructions NOTIFY isSavingInstructionsChanged)

public:
    // What the service does for a conversation id: read the instructions, and store new ones (it
    // answers with what it stored; none when cleared).
    struct Service {
        std::function<QCoro::Task<std::optional<QString>>(QString)> fetch;
        std::function<QCoro::Task<std::optional<QString>>(QString, QString)> update;
    };
    static Service service(ChatService& chat);

    // `shown` names the conversation on screen now.
    ChatInstructions(Service service, std::function<std::optional<QString>()> shown,
                     QObject* parent = nullptr);

    const std::optional<QString>& conversationInstructions() const { return m_instructions; }
    QString conversationInstructionsText() const { return m_instructions.value_or(QString()); }
    // Those of a conversation just loaded.
    void setConversationInstructions(const std::optional<QString>& instructions);
    const QString& instructionsDraft() const { return m_draft; }
    void setInstructionsDraft(const QString& draft);
    bool showInstructionsSheet() const { return m_showSheet; }
    void setShowInstructionsSheet(bool shown);
    bool isLoadingInstructions() const { return m_isLoading; }
    bool isSavingInstructions() const { return m_isSaving; }

    // Opens the sheet with what is known and reads the stored instructions into it.
    QCoro::Task<> load();
    QCoro::Task<> save();
    void reset();

Q_SIGNALS:
    void conversationInstructionsChanged();
    void instructionsDraftChanged();
    void showInstructionsSheetChanged();
    void isLoadingInstructionsChanged();
    void isSavingInstructionsChanged();
    // Saved for a conversation; `isSet` when there are instructions now.
    void saved(bool isSet);
    // Reading or saving failed for the conversation on screen; `message` says so.
    void failed(const QString& message);

private:
    void setIsLoading(bool value);
    void setIsSaving(bool value);

    Service m_service;
    std::function<std::optional<QString>()> m_shown;
    std::optional<QString> m_instructions;
    QString m_draft;
    bool m_showSheet = false;
    bool m_isLoading = false;
    bool m_isSaving = false;
};

} // namespace quorlai

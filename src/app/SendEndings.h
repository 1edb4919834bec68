#pragma once

#include "app/ChatEndings.h"
#include "chat/ChatMessage.h"
#include "chat/Message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quorlai {

class ChatService;

// How the sends on this screen that did not complete ended. The service keeps the message of a failed
// send and the whole of a stopped reply, so a conversation shown again is put back the way the user
// last saw it: in this run by the words sent (until the service's record has caught up), and in later
// runs through the record kept on disk for the account (by the stored message's id).
class SendEndings : public QObject {
    Q_OBJECT

public:
    // Reads a conversation from the service.
    using Fetch = std::function<QCoro::Task<std::vector<ChatMessage>>(QString)>;
    static Fetch fetch(ChatService& chat);

    // `folder` holds the record on disk (the app's data folder when empty).
    explicit SendEndings(Fetch fetch, QString folder = {}, QObject* parent = nullptr);

    // The record of one account (a key of `ChatEndings::accountKey`); none without an account.
    void setAccount(const std::optional<QString>& accountKey);
    // Where that record is kept (empty without an account).
    QString filePath() const { return m_stored.filePath(); }

    // A send failed: its message went back to the composer (`handedBack`) or stayed, marked.
    void sendFailed(const QString& conversationId, const QString& prompt, bool handedBack);
    // A reply was stopped after `partial` had shown; `sent` when its request had gone out, so that
    // the service has something to mark.
    void replyStopped(const QString& conversationId, const QString& prompt, const QString& partial,
                      bool sent);
    void forgetConversation(const QString& conversationId);
    // Puts the loaded rows of a conversation the way its sends ended.
    void apply(const QString& conversationId, const std::vector<ChatMessage>& stored,
               QList<Message>& rows) const;

Q_SIGNALS:
    // The record could not be written; `reason` is a sentence.
    void notSaved(const QString& reason);

private:
    struct Ending {
        enum class Kind { handedBack, failed, stopped };
        Kind kind = Kind::handedBack;
        QString prompt;  // the user's message
        QString partial; // what a stopped reply had shown
    };

    QCoro::Task<> keep(ChatEndings::Ending::Kind kind, QString conversationId, QString prompt,
                       qsizetype shownLength);
    void applyStored(const QString& conversationId, const std::vector<ChatMessage>& stored,
                     QList<Message>& rows) const;
    void applyThisRun(const QString& conversationId, QList<Message>& rows) const;

    Fetch m_fetch;
    std::map<QString, std::vector<Ending>> m_endings;
    ChatEndings m_stored;
};

} // namespace quorlai

#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace quorlai {

// How sends that did not complete ended, kept on disk per account and service, so that a conversation
// opened in a later run shows them as they ended: the service keeps the message of a failed send and
// may keep the whole of a stopped reply. Only ids and lengths are written, never message text.
// Lives on the GUI thread; files are written in order on a thread of their own.
class ChatEndings {
public:
    struct Ending {
        enum class Kind { failed, stopped };
        Kind kind = Kind::failed;
        QString conversationId;
        // The stored user message the ending belongs to, and when the service stored it: ids of a
        // service that started afresh come back, their times do not.
        QString messageId;
        QString createdAt;
        // A stopped reply: the stored reply when there was one, and how much of it had shown.
        std::optional<QString> replyId;
        qsizetype shownLength = 0;
    };

    static constexpr int maxEndings = 200;

    // The folder the files live in (the app's data folder when empty).
    explicit ChatEndings(QString folder = {});

    // Reads the record of one account on one service; none forgets the current one.
    void setAccount(const std::optional<QString>& accountKey);
    bool hasAccount() const { return !m_file.isEmpty(); }
    // The file of an account on a service: a digest of both names it.
    static QString accountKey(const QString& serviceURL, const QString& userId);
    QString filePath() const { return m_file; }

    void record(Ending ending);
    void forgetConversation(const QString& conversationId);
    std::vector<Ending> endings(const QString& conversationId) const;

    // Called on the GUI thread, while `context` lives, with the reason a file could not be written
    // (it then keeps what it had).
    void setWriteFailureHandler(QObject* context, std::function<void(const QString& reason)> handler);

private:
    void save();

    QString m_folder;
    QPointer<QObject> m_failureContext;
    std::function<void(const QString&)> m_onWriteFailure;
    QString m_file;
    std::vector<Ending> m_endings;
};

} // namespace quorlai

#pragma once

#include "chat/ChatMessage.h"
#include "chat/Message.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace quorlai {

// The rows of the conversation on screen. Every change names the rows it touches: a streamed piece
// changes the one row it lands in, so a view redoes that row alone instead of comparing every row.
class ConversationModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, IsUserRole, IsStreamingRole };

    static constexpr auto welcomeId = "welcome";
    static constexpr auto welcomeText =
        "Hello! I'm your AI assistant. I can help you with various tasks using "
        "different AI models. What would you like to work on today?";

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Message>& messages() const { return m_rows; }
    // The row of the message with `id`; -1 when there is none.
    qsizetype indexOf(const QString& id) const;

    // Another conversation, or the same one loaded again.
    void reset(QList<Message> rows);
    void insert(qsizetype row, Message message);
    void append(Message message) { insert(m_rows.size(), std::move(message)); }
    void replace(qsizetype row, Message message);
    void removeAt(qsizetype row);
    // False when no row has that id.
    bool remove(const QString& id);
    // A piece of a streamed reply lands in its row.
    void appendText(qsizetype row, const QString& piece);
    void setSendFailed(qsizetype row);

    static Message welcomeMessage();
    // The row of a stored message. Addresses come from the service and are never read as local files.
    static Message fromChatMessage(const ChatMessage& message, const QString& apiBaseURL);
    static AttachmentItem::AttachmentType attachmentType(const QString& fileName);

    // What a row offers, given the whole conversation and whether a reply is on its way.
    static bool canRegenerate(const Message& row, const QList<Message>& rows, bool sending);
    static bool canContinue(const Message& row, const QList<Message>& rows, bool sending);
    // Only a message whose files are still on this computer can go again.
    static bool canRetry(const Message& row, bool sending);

private:
    void changed(qsizetype row);

    QList<Message> m_rows;
};

} // namespace quorlai

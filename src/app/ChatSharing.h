#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class ChatService;

// The share link of the conversation on screen: making it, showing it on its sheet, and stopping it.
// A link belongs to the conversation it was made for; a result that comes back after another
// conversation was shown leaves the sheet alone.
class ChatSharing : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showShareSheet READ showShareSheet WRITE setShowShareSheet NOTIFY showShareSheetChanged)
    Q_PROPERTY(QString shareLink READ shareLink NOTIFY shareLinkChanged)
    Q_PROPERTY(QString shareStatusMessage READ shareStatusMessageText NOTIFY shareStatusMessageChanged)
    Q_PROPERTY(bool isSharing READ isSharing NOTIFY isSharingChanged)
    Q_PROPERTY(bool isStoppingShare READ isStoppingShare NOTIFY isStoppingShareChanged)

public:
    // What the service does for a conversation id: make a link (its token) and stop it.
    struct Service {
        std::function<QCoro::Task<QString>(QString)> share;
        std::function<QCoro::Task<>(QString)> unshare;
    };
    static Service service(ChatService& chat);

    // `shown` names the conversation on screen now.
    ChatSharing(Service service, QString webBaseURL, std::function<std::optional<QString>()> shown,
                QObject* parent = nullptr);

    bool showShareSheet() const { return m_showShareSheet; }
    void setShowShareSheet(bool shown);
    const QString& shareLink() const { return m_shareLink; }
    const std::optional<QString>& shareStatusMessage() const { return m_shareStatusMessage; }
    QString shareStatusMessageText() const { return m_shareStatusMessage.value_or(QString()); }
    bool isSharing() const { return m_isSharing; }
    bool isStoppingShare() const { return m_isStoppingShare; }
    // The conversation the link on show belongs to.
    const std::optional<QString>& shareConversationId() const { return m_conversationId; }

    // Makes a link for the conversation on screen and shows it.
    QCoro::Task<> share();
    // Stops the link on the sheet, or that of the conversation on screen.
    QCoro::Task<> stop();
    // Another conversation is shown: nothing of the last one's link stays.
    void forget();

Q_SIGNALS:
    void showShareSheetChanged();
    void shareLinkChanged();
    void shareStatusMessageChanged();
    void isSharingChanged();
    void isStoppingShareChanged();
    // A link was made (for whichever conversation).
    void linkCreated();
    // Making the link failed for the conversation on screen; `message` says why.
    void failed(const QString& message);

private:
    std::optional<QString> target() const;
    void setShareLink(const QString& link);
    void setShareStatusMessage(const std::optional<QString>& message);
    void setIsSharing(bool value);
    void setIsStoppingShare(bool value);

    Service m_service;
    const QString m_webBaseURL;
    std::function<std::optional<QString>()> m_shown;
    bool m_showShareSheet = false;
    QString m_shareLink;
    std::optional<QString> m_shareStatusMessage;
    bool m_isSharing = false;
    bool m_isStoppingShare = false;
    std::optional<QString> m_conversationId;
};

} // namespace quorlai
